// The reports of mp2dec: --info as text or JSON, --check's problem lines and summary, and the
// message of a stream that is not decoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job_input.h"
#include "stream_summary.h"

namespace mp2dec {

// What went into no frame, as warning lines (resynchronisations, dropped frames, a cut last frame).
std::vector<std::string> stream_warnings(const StreamSummary &s);

std::string info_text(const std::string &name, const JobInput &in, const StreamSummary &s);

// --check: one line per problem, then (unless quiet) the summary line.
std::string check_text(const std::string &name, const StreamSummary &s, const std::vector<Problem> &problems,
                       bool quiet);

// The JSON record of an input: `in` may be null (not opened), `s` null (not decoded), `problems`
// null (no --check), `error` empty when it decoded.
std::string json_record(const std::string &name, const JobInput *in, const StreamSummary *s,
                        const std::vector<Problem> *problems, const std::string &error);

}  // namespace mp2dec
