// A program the loader can't start: its library is nowhere to be found.
int quorvane_relaunch_gone();

int main() { return quorvane_relaunch_gone(); }
