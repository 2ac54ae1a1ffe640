// The container reader of a build without libavformat: every container is refused, naming it.
#include "container.h"

namespace mp2dec {

struct ContainerReader::Impl {};

std::string container_support() { return "none (built without libavformat)"; }

void init_container_support() {}

ContainerReader::ContainerReader() = default;
ContainerReader::~ContainerReader() = default;

uint64_t ContainerReader::consumed() const { return 0; }

bool ContainerReader::open(ByteSource &, std::vector<uint8_t>, const std::string &format, int, std::string &err) {
    info_ = {};
    info_.format = format;
    err = container_file(format) + ": this mp2dec was built without libavformat, which it needs to read containers";
    return false;
}

long ContainerReader::read(uint8_t *, size_t, std::string &err) {
    err = "no container support";
    return -1;
}

}  // namespace mp2dec
