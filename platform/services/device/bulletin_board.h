// The kernel's bulletin board: notes that applications post and read by
// category, through two kernel calls. A read returns the latest note of its
// category and leaves it there; notes last for one boot.
//
//   -114 VESK_SYS_BULLETIN_POST  (data, length, category, category size)
//   -115 VESK_SYS_BULLETIN_READ  (data, address of the u32 capacity,
//                                 category, category size, name buffer,
//                                 name buffer size)
//
// The category is a terminated text of 1 to 15 characters inside its
// field; notes hold 1 to 4096 bytes. A read writes the note into the data
// (the u32 becomes its length) and the poster's application name, cut to
// fit and always terminated, into the name buffer (zero-filled).
//
// Results: 0; -1 a missing or malformed argument; -2 no note of that
// category; -3 the note does not fit the capacity (nothing written).
// Fault points: "syscall:-114" and "syscall:-115" (a planned failure is the
// call's result; a planned short reply on -115 delivers only that many
// bytes of the note).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::kernel {
class Kernel;
}

namespace vesk::services {

class BulletinBoard {
public:
    struct Note {
        std::vector<uint8_t> data;
        std::string poster;
        uint64_t posted_ms = 0;
    };
    static constexpr size_t kMaxNote = 4096;
    static constexpr size_t kMaxCategory = 16;

    void post(const std::string &category, const std::vector<uint8_t> &data, const std::string &poster,
              uint64_t now_ms);
    std::optional<Note> latest(const std::string &category) const;
    size_t posts() const;

private:
    mutable std::mutex m_;
    std::map<std::string, Note> latest_;
    size_t posts_ = 0;
};

// Registers -114 and -115 over the board.
void register_bulletin_calls(kernel::Kernel &k, std::shared_ptr<BulletinBoard> board);

}  // namespace vesk::services
