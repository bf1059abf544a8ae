// The ticket area of an end-to-end test: made and filled through tktmgr like
// a user would, and reached directly through the build's own area backend
// (platform/area.h) for tests that inspect or damage its bytes, so that the
// tests run on whichever backend the programs use. Removes the area on
// destruction, whatever state it is in. What only System V can tell (the
// segment's owner and attach count as the host keeps them) is in
// area_sysv.cpp.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/area.h"

namespace k4test {

namespace {

// Header words of the area, little-endian on every host.
constexpr std::size_t buf_size_at = 0;
constexpr std::size_t eof_ptr_at = 4;
constexpr std::size_t sema_at = 6;

// The area with this key attached afresh in the test process, for one
// step that lets go of it again (let_go): an attachment left behind would
// count among the area's users and change what the programs decide.
bool attach_afresh(uint32_t key, k4::area_view *view)
{
    return k4::area_host.attach(key, 1, view, nullptr) == k4::area_reason::usable;
}

void let_go(uint32_t key) { k4::area_host.detach(key); }

void remove_segment(uint32_t key)
{
    k4::area_view view{};
    if (attach_afresh(key, &view))
        k4::area_host.remove(view.base);
    let_go(key);
}

// Joins two bytes with the low one first: 0x00, 0x10 gives 0x1000, which is 4096. A vector that
// ends before the second byte gives 0, so reading an area that could not be attached yields zeros.
uint16_t le16(const std::vector<unsigned char> &b, std::size_t at)
{
    return b.size() < at + 2 ? 0 : static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

bool segment_exists(uint32_t key)
{
    k4::area_view view{};
    bool named = key != 0 && k4::area_host.attach(key, 1, &view, nullptr) != k4::area_reason::missing;
    let_go(key);
    return named;
}

uint32_t created_key(const std::string &out)
{
    const std::string tag = "KERBEROS_TICKETS=";
    // A tag without a usable number after it is passed over and the search goes on behind it.
    for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        std::size_t from = at + tag.size();
        // With digits up to the very end the search gives npos, which min turns into the length of
        // the text.
        std::size_t to = std::min(out.find_first_not_of("0123456789", from), out.size());
        // At most ten digits, the length of 4294967295, so stoull cannot overflow.
        if (to > from && to - from <= 10) {
            unsigned long long key = std::stoull(out.substr(from, to - from));
            // Ten digits can still exceed 32 bits: 4294967296 gives 0 here, as if there were no
            // key, and ends the search.
            return key > UINT32_MAX ? 0 : static_cast<uint32_t>(key);
        }
    }
    return 0;
}

bool write_noting_tktmgr(const temp_dir &dir, const std::string &log)
{
    const std::string real = bin_path("tktmgr");
    std::string path = dir.write("tktmgr",
                                 "#!/bin/sh\n"
                                 "[ \"$1\" = create ] || exec '" +
                                     real +
                                     "' \"$@\"\n"
                                     "out=$('" +
                                     real +
                                     "' \"$@\"); status=$?\n"
                                     "printf '%s\\n' \"$out\"\n"
                                     "printf '%s\\n' \"$out\" | sed -n 's/^KERBEROS_TICKETS=\\([0-9]*\\).*/\\1/p' >>'" +
                                     log + "'\nexit $status\n");
    bool made = ::chmod(path.c_str(), 0700) == 0;
    EXPECT_TRUE(made) << "cannot make " << path << " a program: " << std::strerror(errno);
    return made;
}

std::vector<uint32_t> noted_keys(const std::string &log)
{
    std::vector<uint32_t> keys;
    std::string text = read_file(log);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        unsigned long long key = std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10);
        if (key != 0 && key <= UINT32_MAX)
            keys.push_back(static_cast<uint32_t>(key));
        at = end + 1;
    }
    return keys;
}

std::vector<unsigned char> segment_bytes(uint32_t key)
{
    k4::area_view view{};
    std::vector<unsigned char> out;
    if (attach_afresh(key, &view))
        out.assign(view.base, view.base + view.size);
    let_go(key);
    return out;
}

bool write_segment(uint32_t key, const std::vector<unsigned char> &data)
{
    k4::area_view view{};
    bool fits = attach_afresh(key, &view) && view.size >= data.size();
    if (fits)
        std::memcpy(view.base, data.data(), data.size());
    let_go(key);
    return fits;
}

segment_guard::~segment_guard()
{
    if (key_ != 0)
        remove_segment(key_);
}

ticket_area::ticket_area(const env_list &env, std::size_t size) : env_(env)
{
    run_result r = run_program("tktmgr", {"create", "--size", std::to_string(size)}, env_);
    uint32_t made = created_key(r.out);
    // A key is accepted only together with exit status 0; otherwise key_ stays 0, which turns the
    // destructor's removal off.
    if (r.status != 0 || made == 0) {
        ADD_FAILURE() << "tktmgr create gave status " << r.status << ", output \"" << r.out << "\", errors \"" << r.err
                      << "\"";
        // A failed create leaves nothing behind, even when it made a segment.
        segment_guard gone(made);
        return;
    }
    key_ = made;
    env_.emplace_back("KERBEROS_TICKETS", env_value());
}

std::unique_ptr<ticket_area> ticket_area::make_raw(std::size_t size)
{
    std::unique_ptr<ticket_area> a(new ticket_area);
    a->raw_ = true;
    uint32_t key = 0;
    k4::area_view view{};
    if (k4::area_host.create(&key, size, &view) != k4::area_made::made) {
        ADD_FAILURE() << "cannot create a " << k4::area_host.noun << " of " << size
                      << " bytes: " << std::strerror(errno);
        return a;
    }
    // Made, not yet used: the test process attaches only when it reads.
    let_go(key);
    a->key_ = key;
    a->env_.emplace_back("KERBEROS_TICKETS", a->env_value());
    return a;
}

ticket_area::~ticket_area()
{
    detach();
    if (key_ == 0)
        return;
    if (!raw_)
        (void)tktmgr({"destroy"});
    // A test may leave the area locked or damaged, which tktmgr refuses to touch.
    remove_segment(key_);
}

run_result ticket_area::tktmgr(const std::vector<std::string> &args) const { return run_program("tktmgr", args, env_); }

run_result ticket_area::login(const std::string &principal, const std::string &password,
                              const env_list &extra_env) const
{
    env_list e = env_;
    e.insert(e.end(), extra_env.begin(), extra_env.end());
    run_options o;
    o.input = password + "\n";
    return run_program("tktmgr", {"login", principal}, e, o);
}

run_result ticket_area::list() const { return tktmgr({"list"}); }

std::string ticket_area::heading() const
{
    return "ticket area: KERBEROS_TICKETS=" + env_value() + " (" + std::to_string(segment_size()) + " bytes)\n";
}

// The backend keeps the attachment, shared with whatever else in the test
// process uses the area, and a step that lets go of the key drops it:
// asking each time never keeps an address the backend gave up.
unsigned char *ticket_area::attach(std::size_t *size) const
{
    if (apart_)
        return attach_apart(size);
    k4::area_view view{};
    if (key_ == 0 || k4::area_host.attach(key_, 0, &view, nullptr) != k4::area_reason::usable) {
        *size = 0;
        return nullptr;
    }
    held_ = true;
    *size = view.size;
    return view.base;
}

std::size_t ticket_area::segment_size() const
{
    std::size_t size = 0;
    attach(&size);
    return size;
}

std::vector<unsigned char> ticket_area::bytes() const
{
    std::size_t size = 0;
    unsigned char *b = attach(&size);
    return b == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(b, b + size);
}

void ticket_area::poke(std::size_t offset, const std::vector<unsigned char> &data)
{
    std::size_t size = 0;
    unsigned char *b = attach(&size);
    if (b == nullptr || offset > size || data.size() > size - offset) {
        ADD_FAILURE() << "poke of " << data.size() << " bytes at " << offset << " outside the area";
        return;
    }
    std::memcpy(b + offset, data.data(), data.size());
}

uint16_t ticket_area::buf_size() const { return le16(bytes(), buf_size_at); }

uint16_t ticket_area::eof_ptr() const { return le16(bytes(), eof_ptr_at); }

// The cast restores the sign: bytes ff ff read as -1.
int16_t ticket_area::sema() const { return static_cast<int16_t>(le16(bytes(), sema_at)); }

void ticket_area::write_header(uint16_t buf_size, uint16_t eof_ptr, int16_t sema)
{
    auto s = static_cast<uint16_t>(sema);
    // Low byte first, whatever the host's order: a buf_size of 4096 is written as 00 10.
    poke(0, {static_cast<unsigned char>(buf_size), static_cast<unsigned char>(buf_size >> 8), 0, 0,
             static_cast<unsigned char>(eof_ptr), static_cast<unsigned char>(eof_ptr >> 8),
             static_cast<unsigned char>(s), static_cast<unsigned char>(s >> 8)});
}

void ticket_area::detach() const
{
    if (apart_)
        detach_apart();
    else if (held_)
        let_go(key_);
    held_ = false;
}

}  // namespace k4test
