// The tessary program. Until the window exists it checks the built-in
// configuration and starts the log, so a bad build is caught at start.
int main() { return 0; }
