// What every screen shares:
//   useNow(): application time in ms, whole seconds, re-read every second
//   elapsedSince(startMs | null, nowMs): non-negative ms, 0 for null; useElapsedSince(startMs)
//   useCounter(): {seconds, waiting, rolling} of the live worked-today counter; useCounterWaiting(): its waiting flag alone;
//   useCounterMinutes(): its whole minutes, for what draws the seconds itself
//   noticeFor(status, error, sentLine?): the notice or null; NoticeLine {notice, open(page)}
export { useNow, elapsedSince, useElapsedSince, appClock, createAppClock, type AppClock, type TimeSource } from "./clock";
export { useCounter, useCounterMinutes, useCounterWaiting, liveCounter, createLiveCounter, type CounterValue, type CounterHost, type LiveCounter } from "./counter";
export { noticeFor, type Notice, type NoticeKind } from "./notice";
export { NoticeLine, TryNow } from "./NoticeLine";
export { PAGE_NAMES, isPageName, type ViewProps, type PageName, type BaseName, type View, type ScreenName } from "./viewProps";
