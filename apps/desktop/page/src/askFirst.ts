// Imported by the entry before React and the views: the main window asks
// for its first status while the rest of the script is still being set up,
// so that the answer is in when the first view renders rather than one
// round trip to the program after it.
import { windowLabel } from "./bridge/bridge";
import { askStatusEarly } from "./app/firstStatus";

if (windowLabel() === "main") askStatusEarly();
