// Exports make_counter: returns a newly allocated int holding zero.
extern "C" int *make_counter(void) { return new int(0); }
