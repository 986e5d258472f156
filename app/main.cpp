/*
 * Hands control to app::run and returns its result as exit status.
 */
#include "app/startup.h"

int main() { return app::run(); }
