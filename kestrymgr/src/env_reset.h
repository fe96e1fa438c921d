#pragma once

// Rebuilds the supervisor's environment from the system's environment files: "/etc/environment",
// then every ".conf" file of "/etc/environment.d" in order (see env_order.h). Variables are only
// added or replaced, never removed; a later file wins. Runs before any other thread exists,
// because it changes the process environment. Reports through the log only.
void reset_env();

// Loads one environment file into the process environment, replacing existing values, and logs
// what it opened, set and counted.
void load_env_file(const char* path);
