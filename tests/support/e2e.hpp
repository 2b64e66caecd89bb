// Everything an end-to-end test uses: a throw-away workspace, running the real tessellor
// binary in it, its console lines, and reading its pictures back with independent decoders.
// The pieces live in workspace.hpp, run.hpp, console.hpp, png.hpp and gif.hpp, all in
// tessellor::test_support.
#pragma once

#include "support/build_under_test.hpp"
#include "support/console.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"
#include "support/run.hpp"
#include "support/workspace.hpp"
