#include "app/app.hpp"

int main(int argc, char** argv) { return kestrel_main(argc, argv); }
