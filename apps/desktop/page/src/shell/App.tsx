// The main window's root. It takes the first status, keeps following the
// "status" event, and tells the program the page is ready to be shown.
import { useEffect, useState } from "react";
import { bridge, type Unsubscribe } from "../bridge/bridge";
import { showWindowError } from "../bridge/errors";
import type { Status } from "../bridge/records";
import { setLocaleFromCountry } from "../bridge/time";
import { useFollowSystemTheme } from "../bridge/theme";
import { WindowFrame } from "../frame/WindowFrame";

export function useStatusFeed(): Status | null {
  const [status, setStatus] = useState<Status | null>(null);
  useEffect(() => {
    let gone = false;
    let unsubscribe: Unsubscribe | null = null;
    const take = (next: Status) => {
      if (gone) return;
      setLocaleFromCountry(next.country);
      setStatus(next);
    };
    bridge
      .status()
      .then(take, showWindowError)
      .finally(() => {
        if (!gone) bridge.windowReady().catch(() => {});
      });
    bridge.onStatus(take).then(
      (stop) => (gone ? stop() : (unsubscribe = stop)),
      () => {},
    );
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, []);
  return status;
}

export function App() {
  useFollowSystemTheme();
  const status = useStatusFeed();
  return (
    <WindowFrame>
      <h1 className="font-heading text-2xl font-semibold">Quorvane</h1>
      {status && <p className="mt-2 text-neutral-600 dark:text-neutral-300">Version {status.version}</p>}
    </WindowFrame>
  );
}
