#include "env.hpp"

Env global_env;
