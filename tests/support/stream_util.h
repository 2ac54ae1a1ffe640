// The stream-level test helpers in one include, for the tool and integration tests that use many
// of them; the stream tests include the part they use.
#pragma once

#include "frame_walker.h"
#include "host_loops.h"
#include "pcm_compare.h"
#include "programs.h"
#include "signals.h"
#include "test_files.h"
