// A page's commands through the app's runner, one at a time: a second
// press or Enter while the first command runs would send it again (a break
// asked twice reaches the manager as two requests).
import { useRef, useState } from "react";
import type { ViewProps } from "../../common/viewProps";

export function useOneAtATime(run: ViewProps["run"]) {
  const running = useRef(false);
  const [sending, setSending] = useState(false);
  /** A click handler as `run` gives, that does nothing while a command of the page runs. */
  const send = (action: () => Promise<unknown>, after?: (value: unknown) => void) => {
    const handler = run(() => {
      running.current = true;
      setSending(true);
      return action().finally(() => {
        running.current = false;
        setSending(false);
      });
    }, after);
    return () => {
      if (!running.current) handler();
    };
  };
  return { send, sending };
}
