// Signing in: e-mail and password, then, when the account asks for it, a
// 6-digit code or a backup code.
import { KeyRound, TriangleAlert, Users, CirclePause } from "lucide-react";
import { useEffect, useReducer, useRef, type FormEvent } from "react";
import { bridge } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { deviceWord } from "../../bridge/platform";
import type { Status } from "../../bridge/records";
import { clockText } from "../../bridge/time";
import { AUTO_FOCUS_ATTRIBUTE, BaseLayout, ErrorLine, HeroBadge, Highlight, LinkButton, PasswordField, TextField, WindowFrame } from "../../frame";
import type { ViewProps } from "../../common";
import { SubmitButton } from "../controls";
import { signInFailure, type PlanNote } from "../texts";
import { initialSignIn, signInReducer, submitAction } from "./signInModel";
import { CodeBoxes } from "./CodeBoxes";

function SignedOutBox({ signedOut, zone, device }: { signedOut: NonNullable<Status["signedOut"]>; zone: string; device: string }) {
  const saved =
    signedOut.dayEndedMs === null
      ? " Everything recorded before is saved."
      : ` Your day ended at ${clockText(signedOut.dayEndedMs, zone)} and everything until then is saved.`;
  return (
    <div className="flex items-start gap-2 rounded-xl border border-attention/40 bg-attention/10 p-3 text-sm">
      <TriangleAlert className="mt-0.5 size-4 shrink-0 text-attention" aria-hidden />
      <div>
        <p className="font-semibold">This {device} was signed out</p>
        <p>
          Your password was changed, or this {device} was signed out on the website.
          {saved}
        </p>
      </div>
    </div>
  );
}

const SEGMENTS: readonly [string, number][] = [
  ["bg-lime", 3],
  ["bg-sky", 2],
  ["bg-tangerine", 4],
  ["bg-bubblegum", 1.5],
  ["bg-lemon", 3],
];

function BrandCard() {
  return (
    <div className="flex flex-col gap-2 rounded-2xl border border-neutral-200 p-4 dark:border-neutral-800">
      <p className="font-heading text-xl font-semibold">
        Tolva for <Highlight color="lime">real</Highlight> work.
      </p>
      <p className="text-sm text-neutral-600 dark:text-neutral-300">Fair work time, agreed by everyone.</p>
      <div className="flex h-2 overflow-hidden rounded-full" aria-hidden>
        {SEGMENTS.map(([colour, share]) => (
          <span key={colour} className={colour} style={{ flexGrow: share }} />
        ))}
      </div>
    </div>
  );
}

/**
 * The room between the parts of the sign-in form: as much as the window has
 * to spare, up to the usual spacing, so that a refusal of up to three lines
 * still fits the window without scrolling.
 */
function Room() {
  return <div aria-hidden className="min-h-0.5 max-h-4 flex-1" />;
}

function PlanNoteBox({ note, text }: { note: PlanNote; text: string }) {
  const Icon = note === "plan" ? Users : CirclePause;
  return (
    <div role="alert" className="flex items-start gap-2 rounded-xl border border-attention/40 bg-attention/10 px-3 py-2 text-sm">
      <Icon className="mt-0.5 size-4 shrink-0 text-attention" aria-hidden />
      <span>{text}</span>
    </div>
  );
}

/** The form's fields and steps, and sending them. */
function useSignIn(lastEmail: string | null) {
  const [state, dispatch] = useReducer(signInReducer, lastEmail, initialSignIn);
  // Set at once, so a sixth digit typed while a call is under way sends nothing more.
  const sending = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const submit = (typed: string = state.code) => {
    if (sending.current) return;
    const action = submitAction(state, typed);
    dispatch(action);
    if (action.type !== "sending") return;
    sending.current = true;
    bridge
      .signIn(state.email, state.password, state.codeStep ? typed.trim() : undefined)
      .then(
        (result) => {
          if (alive.current) dispatch({ type: "answered", codeNeeded: !!result?.codeNeeded });
        },
        (failure) => {
          if (alive.current) dispatch({ type: "failed", shown: signInFailure(failure) });
        },
      )
      .finally(() => {
        sending.current = false;
      });
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    submit();
  };

  const website = (page: string) => () => {
    bridge.openDashboard(page).catch((failure) => {
      if (alive.current) dispatch({ type: "error", text: errorText(failure) });
    });
  };

  return {
    ...state,
    setEmail: (email: string) => dispatch({ type: "email", email }),
    setPassword: (password: string) => dispatch({ type: "password", password }),
    setCode: (code: string) => dispatch({ type: "code", code }),
    submit,
    onSubmit,
    website,
    switchMode: () => dispatch({ type: "switch-mode" }),
    differentEmail: () => dispatch({ type: "different-email" }),
  };
}

type SignInForm = ReturnType<typeof useSignIn>;

export function SignIn({ status }: ViewProps) {
  const device = deviceWord(status.system);
  const form = useSignIn(status.lastEmail);
  return (
    <WindowFrame>
      <form onSubmit={form.onSubmit} className={form.codeStep ? "flex min-h-full flex-col" : "flex min-h-full flex-col pt-1"}>
        {form.codeStep ? <CodeStep form={form} device={device} /> : <PasswordStep form={form} status={status} device={device} />}
      </form>
    </WindowFrame>
  );
}

/** The second step: the 6-digit code, or a backup code. */
function CodeStep({ form, device }: { form: SignInForm; device: string }) {
  const { backup, code, setCode, submit } = form;
  return (
    <BaseLayout
      actions={
        <>
          <ErrorLine text={form.error} />
          <SubmitButton busy={form.busy}>
            Continue
          </SubmitButton>
        </>
      }
      link={<LinkButton onClick={form.differentEmail}>Use a different email</LinkButton>}
    >
      <div className="flex flex-col items-start gap-3">
        <HeroBadge icon={KeyRound} color="sky" />
        <h1 className="font-heading text-2xl font-semibold">{backup ? "Enter a backup code" : "Enter your code"}</h1>
        <p className="text-sm text-neutral-600 dark:text-neutral-300">
          {backup
            ? "Type one of the backup codes you saved when you turned on 2-step login. Each code works once."
            : "Type the 6-digit code from your authenticator app."}
        </p>
        {backup ? (
          <TextField
            className="w-full"
            label="Backup code"
            value={code}
            onChange={setCode}
            placeholder="abcde-12345"
            autoComplete="off"
            spellCheck={false}
            autoFocus
            {...{ [AUTO_FOCUS_ATTRIBUTE]: "" }}
          />
        ) : (
          <CodeBoxes
            value={code}
            onChange={(next) => {
              setCode(next);
              if (next.length === 6) submit(next);
            }}
          />
        )}
        <p className="text-sm text-neutral-500 dark:text-neutral-400">
          This {device} then skips the code for 30 days on this network.
        </p>
        <LinkButton onClick={form.switchMode}>{backup ? "Use the authenticator app instead" : "Lost your phone? Use a backup code"}</LinkButton>
      </div>
    </BaseLayout>
  );
}

/** The first step: e-mail and password, under the brand or the signed-out box. */
function PasswordStep({ form, status, device }: { form: SignInForm; status: Status; device: string }) {
  const { lastEmail, signedOut, timeZone } = status;
  const { error, note } = form;
  return (
    <>
      {signedOut ? <SignedOutBox signedOut={signedOut} zone={timeZone} device={device} /> : <BrandCard />}
      <Room />
      <div>
        <h1 className="font-heading text-2xl font-semibold">{signedOut ? "Sign in to go on" : "Sign in"}</h1>
        <p className="text-sm text-neutral-600 dark:text-neutral-300">Use the email and password you use on the Quorvane website.</p>
      </div>
      <Room />
      <TextField label="Email" type="email" autoComplete="username" value={form.email} onChange={form.setEmail} autoFocus={!lastEmail} />
      <Room />
      <PasswordField
        label="Password"
        autoComplete="current-password"
        value={form.password}
        onChange={form.setPassword}
        autoFocus={!!lastEmail}
        aria-invalid={form.fieldInvalid && error !== null ? true : undefined}
      />
      {(error !== null || note !== null) && <Room />}
      {note !== null && error !== null ? <PlanNoteBox note={note} text={error} /> : <ErrorLine text={error} />}
      <Room />
      <div className="mt-auto flex flex-col items-center gap-2">
        <SubmitButton busy={form.busy} autoFocusMark>
          Sign in
        </SubmitButton>
        <p className="flex items-center gap-2 text-sm text-neutral-400">
          <LinkButton website onClick={form.website("forgot-password")}>
            Forgot your password?
          </LinkButton>
          <span aria-hidden>·</span>
          <LinkButton website onClick={form.website("help")}>
            Need help?
          </LinkButton>
        </p>
      </div>
    </>
  );
}
