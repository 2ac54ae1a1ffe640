/*
 * Buffers PCM bytes on their way to a descriptor and puts a WAV header in front of them.
 * PcmWriter::start sends a provisional header into the OutputFile, write adds the samples, and
 * finish patches the header once the total is known. OutputFile::commit comes after finish,
 * because it closes a file's descriptor before giving the file its name; discard, also run by the
 * destructor, drops whatever was not committed. Paths of temporary files are also kept in a
 * process-wide table of atomics, so that a signal handler can unlink them without reaching any
 * OutputFile.
 */
#include "wav_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mp2dec {

namespace {

constexpr size_t WRITE_BUFFER = 256 * 1024;
constexpr uint64_t MAX_RIFF_SIZE = 0xFFFFFFFFu;
constexpr uint32_t DS64_BODY = 28;  // riff size, data size, sample count (64 bits each), table length

// Temporary files in creation, for the signal handler. Slots hold strdup'ed paths.
constexpr int TEMP_SLOTS = 1024;
std::atomic<char *> temp_slots[TEMP_SLOTS];

// Claims the first empty slot by compare-and-swap, so threads opening outputs together cannot take
// the same one. With all 1024 slots taken it returns -1: the output still works, but the signal
// handler does not know its temporary file.
int register_temp(const std::string &path) {
    char *copy = strdup(path.c_str());
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        char *expected = nullptr;
        if (temp_slots[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

void unregister_temp(int slot) {
    if (slot < 0) return;
    // The slot is emptied before the string is freed, so a signal arriving in between finds null
    // and not a freed path.
    std::free(temp_slots[slot].exchange(nullptr));
}

// Low byte first whatever the host's byte order, as RIFF wants: 0x1234 becomes 34 12. Bits above
// the low 16 are dropped.
void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(std::vector<uint8_t> &b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
void tag(std::vector<uint8_t> &b, const char *t) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}

// "a/b.wav" gives "a", "/b.wav" gives "/", and a bare "b.wav" gives ".", so the result can always
// be used as a folder.
std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Only loads pointers and calls unlink; freeing the strings or emptying the slots here would not
// be async-signal-safe, as free is not.
void remove_temporary_files_now() {
    for (auto &slot : temp_slots) {
        char *p = slot.load();
        if (p != nullptr) ::unlink(p);
    }
}

std::vector<uint8_t> wav_header(int32_t channels, int32_t sample_rate, uint64_t data_bytes, bool streaming) {
    std::vector<uint8_t> b;
    const uint32_t block_align = uint32_t(channels) * 2;
    auto fmt = [&] {
        tag(b, "fmt ");
        put32(b, 16);
        put16(b, 1);  // PCM
        put16(b, uint32_t(channels));
        put32(b, uint32_t(sample_rate));
        put32(b, uint32_t(sample_rate) * block_align);
        put16(b, block_align);
        put16(b, 16);
    };
    if (streaming) {
        tag(b, "RIFF");
        put32(b, 0xFFFFFFFFu);
        tag(b, "WAVE");
        fmt();
        tag(b, "data");
        put32(b, 0xFFFFFFFFu);
        return b;
    }
    // "WAVE" + reserved chunk + fmt chunk + data chunk header, then the data.
    const uint64_t riff_size = 4 + (8 + DS64_BODY) + (8 + 16) + 8 + data_bytes;
    // The RIFF size is the data plus 72 bytes, so the switch to RF64 comes when data_bytes exceeds
    // 4294967223, a little before the data size itself stops fitting 32 bits.
    const bool rf64 = riff_size > MAX_RIFF_SIZE;
    tag(b, rf64 ? "RF64" : "RIFF");
    put32(b, rf64 ? 0xFFFFFFFFu : uint32_t(riff_size));
    tag(b, "WAVE");
    tag(b, rf64 ? "ds64" : "JUNK");
    put32(b, DS64_BODY);
    if (rf64) {
        put64(b, riff_size);
        put64(b, data_bytes);
        // Sample count per channel: 4294967296 bytes of stereo, at 4 bytes per block, give
        // 1073741824. channels must not be 0 here.
        put64(b, data_bytes / block_align);
        put32(b, 0);
    } else {
        // The filler is as long as the ds64 body, so both forms are 80 bytes and finish can swap
        // one for the other without moving the samples.
        b.resize(b.size() + DS64_BODY, 0);
    }
    fmt();
    tag(b, "data");
    put32(b, rf64 ? 0xFFFFFFFFu : uint32_t(data_bytes));
    return b;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open_file(const std::string &path, bool replace, std::string &err) {
    path_ = path;
    replace_ = replace;
    // "a/b.wav" becomes "a/.b.wav.mp2dec-XXXXXX". Staying in the same folder keeps the later
    // rename within one file system, where it is atomic.
    std::string tmpl = dir_of(path) + "/." + base_of(path) + ".mp2dec-XXXXXX";
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
        err = "cannot create a file in " + dir_of(path) + ": " + std::strerror(errno);
        return false;
    }
    slot_ = register_temp(tmpl);
    temp_ = tmpl;
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old value goes back at once. A mask of 022 then
    // gives mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    seekable_ = true;
    buf_.reserve(WRITE_BUFFER);
    return true;
}

void OutputFile::open_stdout() {
    fd_ = 1;
    is_stdout_ = true;
    path_ = "standard output";
    struct stat sb {};
    // The header can be completed only in a regular file written from its start (not appended to).
    const int flags = fcntl(1, F_GETFL);
    // Offset 0 matters because write_at_start writes at absolute position 0, and on Linux pwrite
    // to an O_APPEND descriptor appends whatever offset it is given.
    seekable_ = fstat(1, &sb) == 0 && S_ISREG(sb.st_mode) && ::lseek(1, 0, SEEK_CUR) == 0 && flags >= 0 &&
                (flags & O_APPEND) == 0;
    buf_.reserve(WRITE_BUFFER);
}

bool OutputFile::open_stream(const std::string &path, std::string &err) {
    // Without O_CREAT the path must already exist. temp_ stays empty, which is how commit knows
    // there is nothing to rename.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        err = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    path_ = path;
    seekable_ = false;
    buf_.reserve(WRITE_BUFFER);
    return true;
}

bool OutputFile::flush(std::string &err) {
    size_t done = 0;
    while (done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Seen only when SIGPIPE is ignored or handled; by default the signal ends the process
            // first.
            if (errno == EPIPE) broken_pipe_ = true;
            err = std::string("write error: ") + std::strerror(errno);
            buf_.clear();
            return false;
        }
        done += size_t(n);
    }
    buf_.clear();
    return true;
}

bool OutputFile::write(const void *data, size_t n, std::string &err) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        // The buffer is never left full, so k is at least 1 and the loop advances. With 262100
        // bytes buffered, a write of 100 adds 44, flushes, then buffers 56.
        const size_t k = std::min(n, WRITE_BUFFER - buf_.size());
        buf_.insert(buf_.end(), p, p + k);
        p += k;
        n -= k;
        if (buf_.size() == WRITE_BUFFER && !flush(err)) return false;
    }
    return true;
}

bool OutputFile::push(std::string &err) {
    if (seekable_ || buf_.empty()) return true;
    return flush(err);
}

bool OutputFile::write_at_start(const std::vector<uint8_t> &bytes, std::string &err) {
    // A short output may still be entirely in the buffer, old header included; flushing it after
    // the pwrite would put the old header back over the new one. pwrite leaves the file offset
    // where it was.
    if (!flush(err)) return false;
    if (::pwrite(fd_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        err = std::string("write error: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &err) {
    if (!flush(err)) return false;
    if (is_stdout_) return true;
    if (temp_.empty()) {  // a device or FIFO written in place
        const int fd = fd_;
        // Cleared before close, so that discard cannot close the same number again, even when
        // close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            err = std::string("write error: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // A full disk may show only now (delayed allocation, network file systems).
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        err = std::string("write error: ") + std::strerror(errno);
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        err = std::string("write error: ") + std::strerror(errno);
        return false;
    }
    int rc;
    if (replace_) {
        rc = ::rename(temp_.c_str(), path_.c_str());
    } else {
        // Never replace a file that appeared while decoding.
        rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
        // EINVAL means the file system does not support RENAME_NOREPLACE. link also fails with
        // EEXIST when the name is taken, so the guarantee holds.
        if (rc != 0 && errno == EINVAL) {
            rc = ::link(temp_.c_str(), path_.c_str());
            if (rc == 0) ::unlink(temp_.c_str());
        }
    }
    if (rc != 0) {
        err = errno == EEXIST ? std::string("exists (use --force to replace it)")
                              : std::string("cannot rename the finished output: ") + std::strerror(errno);
        // temp_ and slot_ are still set on this path, so discard removes the finished but unnamed
        // file.
        return false;
    }
    // Only after the rename: until then a signal must still find the temporary path in the table.
    unregister_temp(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

// Can be called repeatedly and after commit, when nothing is left to undo. Standard output stays
// open, and bytes still buffered are not written.
void OutputFile::discard() {
    if (fd_ > 1) ::close(fd_);
    if (!is_stdout_) fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    unregister_temp(slot_);
    slot_ = -1;
}

bool PcmWriter::start(int32_t channels, int32_t sample_rate, std::string &err) {
    channels_ = channels;
    sample_rate_ = sample_rate;
    started_ = true;
    if (format_ == Format::raw) return true;
    // Where the output can be rewound, the data size of 0 is a placeholder until finish; otherwise
    // the unknown sizes are final.
    const std::vector<uint8_t> header = wav_header(channels, sample_rate, 0, !sink_.can_rewind());
    return sink_.write(header.data(), header.size(), err);
}

// count is in single values over all channels, not per channel: 1152 stereo sample pairs are a
// count of 2304 and add 4608 bytes.
bool PcmWriter::write(const int16_t *samples, size_t count, std::string &err) {
    data_bytes_ += count * 2;
    if constexpr (std::endian::native == std::endian::little) {
        return sink_.write(samples, count * 2, err);
    } else {
        le_.resize(count * 2);
        for (size_t i = 0; i < count; ++i) {
            le_[2 * i] = uint8_t(uint16_t(samples[i]));
            le_[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
        }
        return sink_.write(le_.data(), le_.size(), err);
    }
}

bool PcmWriter::finish(std::string &err) {
    // If start was never called there is no header to patch, and writing one would add bytes to an
    // empty output.
    if (format_ == Format::raw || !started_ || !sink_.can_rewind()) return true;
    return sink_.write_at_start(wav_header(channels_, sample_rate_, data_bytes_, false), err);
}

}  // namespace mp2dec
