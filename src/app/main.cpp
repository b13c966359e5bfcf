#include "app/shell/application.h"

int main(int argc, char** argv) { return sarvik::shell::run_application(argc, argv); }
