// placeholder entry: stands in for the program's entry until it is merged.
int main() { return 0; }
