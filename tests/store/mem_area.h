// An in-memory ticket area for the store's unit tests: a byte image built
// field by field in the area's own little-endian layout, installed as the
// store's area for the lifetime of the object.
#ifndef K4_TESTS_STORE_MEM_AREA_H
#define K4_TESTS_STORE_MEM_AREA_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "platform/area.h"
#include "support/mem_source.h"

namespace store_test {

// One credential as the tests write it into an area.
struct record {
    std::string service = "krbtgt";
    std::string instance = "R";
    std::string realm = "R";
    unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int16_t lifetime = 96;
    int16_t kvno = 1;
    std::vector<unsigned char> ticket = std::vector<unsigned char>(56, 0xab);
    int32_t issue_date = 1800000000;
    // The length field as stored; by default the ticket's own length.
    int ticket_length = -1;
};

// The bytes of a record in the store's layout.
inline std::vector<unsigned char> record_bytes(const record &r)
{
    std::vector<unsigned char> b;
    auto text = [&b](const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    };
    auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    text(r.service);
    text(r.instance);
    text(r.realm);
    b.insert(b.end(), r.key, r.key + 8);
    le(static_cast<uint16_t>(r.lifetime), 2);
    le(static_cast<uint16_t>(r.kvno), 2);
    le(static_cast<uint16_t>(r.ticket_length >= 0 ? r.ticket_length : static_cast<int>(r.ticket.size())), 2);
    b.insert(b.end(), r.ticket.begin(), r.ticket.end());
    le(static_cast<uint32_t>(r.issue_date), 4);
    return b;
}

class mem_area {
public:
    // A segment of `segment` bytes whose header says buf_size (default: the
    // segment's size), empty (eof_ptr 8) and free.
    explicit mem_area(std::size_t segment = 4096, long buf_size = -1)
        : mem_(segment, 0), fill_(init_header(buf_size)), source_(mem_.data(), mem_.size())
    {
    }
    ~mem_area() { k4::tf_close(); }
    mem_area(const mem_area &) = delete;
    mem_area &operator=(const mem_area &) = delete;

    // Appends raw bytes after what was put so far and moves eof_ptr past them.
    mem_area &put(const std::vector<unsigned char> &b)
    {
        if (b.empty())
            return *this;
        if (b.size() > mem_.size() - fill_) {
            ADD_FAILURE() << "the test's content does not fit its area";
            return *this;
        }
        std::memcpy(mem_.data() + fill_, b.data(), b.size());
        fill_ += b.size();
        set16(4, static_cast<uint16_t>(fill_));
        return *this;
    }
    mem_area &put_text(const std::string &s)
    {
        std::vector<unsigned char> b(s.begin(), s.end());
        b.push_back(0);
        return put(b);
    }
    mem_area &principal(const std::string &name, const std::string &inst) { return put_text(name).put_text(inst); }
    mem_area &put_record(const record &r) { return put(record_bytes(r)); }

    void set16(std::size_t off, uint16_t v)
    {
        mem_[off] = static_cast<unsigned char>(v);
        mem_[off + 1] = static_cast<unsigned char>(v >> 8);
    }
    uint16_t get16(std::size_t off) const { return static_cast<uint16_t>(mem_[off] | (mem_[off + 1] << 8)); }
    int16_t sema() const { return static_cast<int16_t>(get16(6)); }
    void set_sema(int16_t v) { set16(6, static_cast<uint16_t>(v)); }
    uint16_t eof() const { return get16(4); }
    void set_eof(uint16_t v) { set16(4, v); }

    std::vector<unsigned char> &bytes() { return mem_; }
    unsigned char *data() { return mem_.data(); }
    k4test::mem_source &source() { return source_; }

private:
    std::vector<unsigned char> mem_;
    std::size_t fill_;
    k4test::mem_source source_;

    std::size_t init_header(long buf_size)
    {
        set16(0, static_cast<uint16_t>(buf_size < 0 ? static_cast<long>(mem_.size()) : buf_size));
        set16(4, 8);
        return 8;
    }
};

// An area holding principal "p" with an empty instance and the given records.
inline void fill(mem_area &a, std::initializer_list<record> recs)
{
    a.principal("p", "");
    for (const record &r : recs)
        a.put_record(r);
}

// A ktext of n bytes of a pattern.
inline k4::KTEXT_ST ticket_of(int n, unsigned char fill = 0x5a)
{
    k4::KTEXT_ST t{};
    t.length = static_cast<int16_t>(n);
    for (int i = 0; i < n && i < k4::MAX_KTXT_LEN; i++)
        t.dat[i] = static_cast<unsigned char>(fill + i);
    return t;
}

// Sets krb_debug for one test.
struct debug_on {
    int saved = k4::krb_debug;
    debug_on() { k4::krb_debug = 1; }
    ~debug_on() { k4::krb_debug = saved; }
};

}  // namespace store_test

#endif
