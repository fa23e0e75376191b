// Draws one screen with view properties that behave as the app's do: the
// runner clears the error, calls the command through the fake program and
// runs the follow-up, or shows the error text. Records closes, opened pages
// and the typing flag.
import { act, useState, type ComponentType } from "react";
import { render } from "@testing-library/react";
import { errorText } from "../../bridge/errors";
import type { Status, Today } from "../../bridge/records";
import type { ViewProps } from "../../common/viewProps";

export interface ScreenLog {
  closed: number;
  opened: string[];
  typing: boolean[];
}

export function renderScreen(Screen: ComponentType<ViewProps>, first: Status, today: Today | null = null) {
  const log: ScreenLog = { closed: 0, opened: [], typing: [] };
  let setStatus: (status: Status) => void = () => {};
  function Host() {
    const [status, set] = useState(first);
    const [error, setError] = useState<string | null>(null);
    setStatus = set;
    const props: ViewProps = {
      status,
      today,
      error,
      run: (action, after) => () => {
        setError(null);
        action().then(after ?? (() => {}), (failure) => setError(errorText(failure)));
      },
      open: (page) => void log.opened.push(page),
      close: () => void log.closed++,
      setTyping: (flag) => void log.typing.push(flag),
    };
    return <Screen {...props} />;
  }
  const view = render(<Host />);
  return {
    ...view,
    log,
    update: (status: Status) => act(() => setStatus(status)),
  };
}

/** Lets the fake program's answers and the follow-ups run. */
export const settle = () => act(async () => {});
