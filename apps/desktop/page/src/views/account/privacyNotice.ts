// The privacy notice the user agrees to, shared by the consent screen and
// the page that shows what is recorded.

/** The notice version this page shows and sends with the agreement. */
export const NOTICE_VERSION = 19;

export const NOTICE_TITLE = "How Quorvane uses your data";

export const NOTICE_INTRO =
  "Quorvane records your work time so you, your manager and the owner can see how the work day went. Please read what it records before you start.";

export const NOTICE_SUMMARY: readonly string[] = [
  "It records only between Start Work and End Work. This window and the app's icon (next to the clock, or in the Mac menu bar) always show when it's on.",
  "It records your work state each minute, the names of the apps and websites you use (github.com), your breaks, meetings, projects and leave, and, if your company has them on, a few screenshots an hour, with chats and password managers always hidden.",
  "It never records what you type, window titles, full web addresses or search terms.",
  "Only your own input counts as work: a key, a click, a scroll, a touch or your hand moving the pointer, plus pauses of up to 30 seconds. Your day shows any time that didn't count, and why.",
  "You can see all of your own data. Your manager sees your team's, and the owner sees everyone's; your team sees only your wins in Tolva. You can ask for a correction or withdraw your consent.",
];

export interface NoticeSection {
  heading: string;
  items: readonly string[];
}

export const NOTICE_SECTIONS: readonly NoticeSection[] = [
  {
    heading: "When it records",
    items: [
      "Recording starts when you press Start Work and stops when you press End Work, or when your day ends by itself.",
      "Breaks, lunch and the time the computer sleeps are kept apart from work, and nothing is recorded outside your work day.",
    ],
  },
  {
    heading: "What it records",
    items: [
      "Whether you are working, on a break, in a meeting or away, once a minute.",
      "The name of the app in front, once a minute.",
      "The name of the website in front, without the rest of its address.",
      "How many minutes had keyboard, mouse or touch input, not which keys.",
      "When input looked like it came from a program or a machine, and for how long.",
      "Your breaks and lunches, when they started and ended, and any note you wrote.",
      "Your meetings, their notes and planned ends.",
      "The project and task you chose, and when you changed them.",
      "Quick notes you write and choose to send.",
      "Your answers to questions such as whether time away was a break.",
      "If your company has them on, a few screenshots an hour at random times, with chats and password managers hidden.",
      "The app's version and your computer's name, so problems can be found.",
      "When the app was started, closed, updated or signed out.",
    ],
  },
  {
    heading: "Productive and unproductive time",
    items: [
      "Your company may mark some apps and websites as unproductive; your day shows which ones and for how long.",
      "This marking never changes your recorded work time by itself.",
    ],
  },
  {
    heading: "Projects and timesheets",
    items: [
      "Time is filed under the project you chose, or sorted automatically when you chose none.",
      "You can sort the day's apps and websites under projects before you send your week.",
      "Your weekly timesheet is built from the recorded time and is sent only when you submit it.",
    ],
  },
  {
    heading: "Leave and holidays",
    items: [
      "Your company's holidays are shown on your calendar.",
      "Leave you ask for is recorded with its dates and kind.",
      "The reason you give for leave is seen only by whoever approves it.",
      "Approved leave counts towards your expected hours.",
      "Nothing is recorded on a day of leave unless you start work.",
      "Leave you cancel is kept, marked as cancelled.",
      "Sick leave notes are never shown to your team.",
      "Your remaining leave is shown to you and to whoever approves it.",
      "Leave records are kept as long as your company's rules require.",
    ],
  },
  {
    heading: "AI tools",
    items: [
      "The names of AI tools you use are recorded like other apps and websites.",
      "If your company turns it on, the number of AI tokens used is read from the tool, never the prompts or answers.",
      "You are asked once who pays for each AI tool: the company's seat, your own plan or a company API key.",
      "Your answer helps your company count the seats it pays for.",
      "You can change your answer at any time in Preferences.",
      "Time an AI agent works for you while you are away counts only up to your company's limit.",
      "Nothing you write to an AI tool is read or stored.",
    ],
  },
  {
    heading: "What it never records",
    items: [
      "What you type, your passwords or the contents of your messages.",
      "Window titles, full web addresses and search terms.",
      "Anything from your camera or microphone.",
    ],
  },
  {
    heading: "Tolva",
    items: [
      "Tolva is the star you earn for a fair work day.",
      "Its pieces come from starting on time, taking your breaks, and ending your day.",
      "Your team sees only your wins, never your times.",
      "Missed pieces are never shown to anyone but you.",
      "You can turn off the star's messages in Preferences.",
    ],
  },
  {
    heading: "Signing in",
    items: [
      "Your email and a sign-in token are kept in this computer's secure store, never your password.",
    ],
  },
  {
    heading: "Who can see it",
    items: [
      "You can see everything recorded about you.",
      "Your manager sees the records of their team.",
      "The owner of your company's account sees everyone's records.",
    ],
  },
  {
    heading: "AI assistants",
    items: [
      "Your company may use an AI assistant to summarise work days.",
      "The assistant sees only what is recorded, never what is listed as never recorded.",
      "Its summaries are suggestions; people make every decision.",
      "You can see every summary written about you.",
      "You can ask for a summary to be corrected.",
      "Your data is not used to train AI models.",
    ],
  },
  {
    heading: "Fair review",
    items: [
      "Time that didn't count is shown to you with its reason.",
      "You can say what you were doing, and your manager decides.",
      "No one is judged by screenshots or app names alone.",
      "Decisions about your time are shown to you.",
    ],
  },
  {
    heading: "Your rights",
    items: [
      "You can ask for a copy of your data.",
      "You can ask for wrong records to be corrected.",
      "You can withdraw your consent; recording then stops.",
      "You can complain to your company's owner or to your data protection authority.",
    ],
  },
];
