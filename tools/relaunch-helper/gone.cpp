// The library the needs-gone helper can never find.
int quorvane_relaunch_gone() { return 0; }
