// A stand-in for the program at the level of the real transport: it answers
// the script messages the page posts to window.webkit.messageHandlers.quorvane
// with JSON text, and sends events by calling window.__quorvane._emit, as the
// program does. Plain script so it can be injected into a browser page as is
// and imported by the unit tests.

// Long only for the status record it starts from, which is data.
(function installFakeProgram(win) {
  const status = {
    account: {
      user: { id: "u-1", name: "Asha Rao", role: "member" },
      team: { name: "Support" },
      approver: "manager",
      needsConsent: false,
    },
    phase: "not_working",
    nowMs: 1797240000000,
    timeZone: "Asia/Kolkata",
    country: "IN",
    clock24: false,
    deviceName: "Asha's laptop",
    system: "linux",
    version: "1.0.27",
    workedSeconds: 0,
    pauseCountsFromMs: null,
    sessionStartedMs: null,
    breakStartedMs: null,
    breakEndsMs: null,
    breakIsLunch: false,
    extraBreak: false,
    freeBreakLeftMs: 3600000,
    meetingStartedMs: null,
    meetingEndsMs: null,
    meetingNote: null,
    meetingNotes: [],
    meetingAutoMinutes: 0,
    closeHint: null,
    update: null,
    download: null,
    whatsNew: null,
    question: null,
    prompt: null,
    promptAskedBefore: false,
    answered: null,
    requests: [],
    seatQuestion: null,
    aiSeats: [],
    autoEnded: null,
    signedOut: null,
    lastEmail: "asha@example.com",
    sync: {
      problem: null,
      problemKind: null,
      offlineSinceMs: null,
      oldestWaitingMs: null,
      lastSentMs: null,
      lastSyncedMs: null,
      waitingMinutes: 0,
      waitingNotes: 0,
      allSent: true,
      back: null,
    },
    ownerPlan: null,
    projectNote: null,
    projectRequired: false,
    lastProject: null,
    projects: [],
    currentProject: null,
    currentTask: null,
    tasks: [],
    permissions: { inputMonitoring: true, accessibility: true, screenRecording: true },
    unusualChecks: true,
    aiTokenReading: true,
    webWaitOn: true,
    machineWaitOn: true,
    unusual: null,
    unusualSinceMs: null,
    agent: null,
    agentWorkMinutes: 0,
    screenshotsPerHour: 0,
    schedule: null,
    tolva: null,
    shortcuts: false,
    noteKey: false,
    noteKeyTypes: false,
    crashReports: true,
    taskToasts: true,
  };

  let nextListener = 1;
  const defaultAnswers = () => ({
    status: { ok: status },
    "shell:listen": () => ({ ok: nextListener++ }),
  });
  const program = {
    /** Every command the page sent, in order: {command, args}. */
    calls: [],
    /** Replies by command name: {ok: value}, {error: value}, or a function of the arguments giving one. */
    answers: defaultAnswers(),
    status,
    reset() {
      program.calls.length = 0;
      program.answers = defaultAnswers();
    },
    post(text) {
      const { command, args } = JSON.parse(text);
      program.calls.push({ command, args });
      const answer = program.answers[command];
      const reply = typeof answer === "function" ? answer(args) : (answer ?? { ok: null });
      return Promise.resolve(JSON.stringify(reply));
    },
    emit(event, payload) {
      win.__quorvane._emit(event, payload);
    },
  };

  win.webkit = win.webkit || {};
  win.webkit.messageHandlers = win.webkit.messageHandlers || {};
  win.webkit.messageHandlers.quorvane = { postMessage: (text) => program.post(text) };
  win.__fakeProgram = program;
})(window);
