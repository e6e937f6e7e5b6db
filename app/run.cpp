#include "app/app.hpp"
int kestrel_main(int, char**) { return 1; }
