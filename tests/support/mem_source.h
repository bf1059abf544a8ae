// An area in memory as the ticket store's backend, for unit tests and
// fuzzers (no GoogleTest needed): installed for the life of the object, the
// backend before it back afterwards. Its words are plain memory, stepped on
// as the host's backend steps on its own. By default the area is the user's own (mode
// 0600) and may have other users, so that a refused lock stays refused.
#ifndef K4_TESTS_SUPPORT_MEM_SOURCE_H
#define K4_TESTS_SUPPORT_MEM_SOURCE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "kerberos/tkt_record.h"
#include "kerberos/tkt_source.h"
#include "platform/area.h"

namespace k4test {

class mem_source {
public:
    // base must be 2-byte aligned; size bytes of it are the area.
    mem_source(unsigned char *base, std::size_t size) : before_(current()), previous_(k4::tkt_use_backend(&table()))
    {
        current() = state{};
        current().base = base;
        current().size = size;
        current().owner = k4::area_owner{1000, 0600, 1000, 1000};
    }
    ~mem_source()
    {
        current() = before_;
        k4::tkt_use_backend(previous_);
    }
    mem_source(const mem_source &) = delete;
    mem_source &operator=(const mem_source &) = delete;

    // What the host would say of the area's owner and mode; its owner made it.
    void set_owner(uint32_t uid, uint32_t user, uint32_t mode) { current().owner = {uid, mode, user, uid}; }
    // The user the host would name as the area's maker.
    void set_creator(uint32_t uid) { current().owner.creator = uid; }
    // Whether no other process is attached (a refused lock is then stale).
    void set_alone(bool alone) { current().alone = alone; }
    // Another process that comes between the store's look at the lock word
    // and its swap: the next time the store asks whether it is alone, the
    // word becomes `word` once the answer is given, and later answers are
    // `alone_after`.
    void meanwhile(int16_t word, bool alone_after) { current().meanwhile = {true, word, alone_after}; }
    // What the host would say when asked for the area: by default usable
    // (missing once removed); another reason refuses it.
    void set_refusal(k4::area_reason why) { current().refusal = why; }
    bool removed() const { return current().removed; }
    // How many times the store asked for the area, and asked afresh.
    int lookups() const { return current().lookups; }
    int fresh_lookups() const { return current().fresh; }
    // How many times the store let go of the area.
    int detaches() const { return current().detaches; }

private:
    struct state {
        unsigned char *base = nullptr;
        std::size_t size = 0;
        k4::area_owner owner{};
        bool alone = false;
        struct {
            bool armed;
            int16_t word;
            bool alone_after;
        } meanwhile{};
        bool removed = false;
        k4::area_reason refusal = k4::area_reason::usable;
        int lookups = 0;
        int fresh = 0;
        int detaches = 0;
    };
    static state &current()
    {
        static state s;
        return s;
    }
    // The key is not asked: there is one area.
    static k4::area_reason attach(uint32_t, int again, k4::area_view *view, k4::area_owner *owner)
    {
        state &s = current();
        s.lookups++;
        s.fresh += again != 0;
        *view = k4::area_view{nullptr, 0};
        *owner = k4::area_owner{k4::area_unknown, k4::area_unknown, k4::area_unknown, k4::area_unknown};
        if (s.base == nullptr || s.removed)
            return k4::area_reason::missing;
        if (s.refusal != k4::area_reason::usable)
            return s.refusal;
        *view = k4::area_view{s.base, s.size};
        *owner = s.owner;
        return k4::area_reason::usable;
    }
    static int alone(const unsigned char *base)
    {
        state &s = current();
        int answer = base == s.base && s.alone ? 1 : 0;
        if (s.meanwhile.armed) {
            s.meanwhile.armed = false;
            k4::area_host.store16(s.base + k4::TKT_SEMA_OFF, s.meanwhile.word);
            s.alone = s.meanwhile.alone_after;
        }
        return answer;
    }
    static k4::area_made create(uint32_t *, std::size_t, k4::area_view *)
    {
        errno = ENOTSUP;
        return k4::area_made::not_made;
    }
    // The area stays readable, as a removed segment does for whoever is
    // attached, but is no area for the store any more.
    static int remove(const unsigned char *base)
    {
        if (base != current().base || current().removed) {
            errno = EINVAL;
            return 0;
        }
        current().removed = true;
        return 1;
    }
    static void detach(uint32_t) { current().detaches++; }
    static const k4::area_backend &table()
    {
        static const k4::area_backend t{"area in memory",
                                        "drop the test's area %lu",
                                        attach,
                                        create,
                                        remove,
                                        detach,
                                        alone,
                                        k4::area_host.load16,
                                        k4::area_host.store16,
                                        k4::area_host.cas16};
        return t;
    }

    state before_;
    const k4::area_backend *previous_;
};

}  // namespace k4test

#endif
