// The demuxer of a build without libavformat: every container is refused, naming it.
#include "demuxer.h"

namespace mp2l2dec {

std::string container_support() { return "none (built without libavformat)"; }
bool has_containers() { return false; }

namespace reading {

struct Demuxer::Impl {};

Demuxer::Demuxer() = default;
Demuxer::~Demuxer() = default;

uint64_t Demuxer::consumed() const { return 0; }

std::vector<ContainerLoss> Demuxer::take_losses() { return {}; }
std::vector<Trim> Demuxer::take_trims() { return {}; }

bool Demuxer::open(ByteSource &, std::vector<uint8_t>, uint64_t, int, InputDescription &d, std::string &err) {
    err = container_file(d.container) + ": built without libavformat, which reading containers needs";
    return false;
}

long Demuxer::read(uint8_t *, size_t, std::string &err) {
    err = "no container support";
    return -1;
}

}  // namespace reading
}  // namespace mp2l2dec
