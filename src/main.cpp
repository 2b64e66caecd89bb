// The program's entry: the run driver.
int main() { return 0; }
