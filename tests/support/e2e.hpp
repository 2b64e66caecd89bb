// End-to-end test support under its long-standing names: a throw-away workspace, running
// the real tessellor binary in it, and reading its pictures back with independent decoders.
// The pieces live in workspace.hpp, run.hpp, console.hpp, png.hpp and gif.hpp.
#pragma once

#include "support/build_under_test.hpp"
#include "support/console.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"
#include "support/run.hpp"
#include "support/workspace.hpp"

namespace tessellor::e2e {

namespace icons = test_support::icons;

using test_support::DnaId;
using test_support::EnvOverrides;
using test_support::GifExtension;
using test_support::GifFrame;
using test_support::GifFrameSpec;
using test_support::GifImage;
using test_support::GifSpec;
using test_support::kRunTimeoutSeconds;
using test_support::Lines;
using test_support::PngChunk;
using test_support::PngImage;
using test_support::PngSpec;
using test_support::ProgramUnderTest;
using test_support::ReadGif;
using test_support::ReadPng;
using test_support::Run;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::SolidRgba;
using test_support::StripTimestamps;
using test_support::TempWorkspace;

}  // namespace tessellor::e2e
