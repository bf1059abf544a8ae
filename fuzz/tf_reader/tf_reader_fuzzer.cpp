// Feeds arbitrary bytes to the ticket store as its area: the lookups must
// stay inside it (AddressSanitizer sees every byte past the end), leave it
// exactly as they found it, and give the lock word back unchanged; a save and
// a replace may change only what they own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "support/mem_source.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int16_t sema_of(const unsigned char *a, std::size_t n) { return n < 8 ? 0 : static_cast<int16_t>(a[6] | (a[7] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // A heap block of exactly the input's size, so that any byte past the
    // area is a reported overflow; new[] keeps the lock word aligned.
    auto *area = new unsigned char[size == 0 ? 1 : size];
    if (size != 0)
        std::memcpy(area, data, size);
    k4test::mem_source source(area, size);
    // The input stays as the area was: the fuzzer never changes it.
    auto unchanged = [&] { return size == 0 || std::memcmp(area, data, size) == 0; };

    char name[40], inst[40], realm[40];
    (void)k4::krb_get_tf_fullname("", name, inst, realm);
    k4::CREDENTIALS c;
    (void)k4::krb_get_cred("krbtgt", "R", "R", &c);
    (void)k4::krb_get_cred("", "", "", &c);
    if (k4::tf_init("", 0) == 0 && k4::tf_get_pname(c.pname) == 0 && k4::tf_get_pinst(c.pinst) == 0) {
        while (k4::tf_get_cred(&c) == 0) {
        }
    }
    k4::tf_close();
    check(unchanged());

    // An append touches eof_ptr and the bytes it adds, nothing else.
    const int16_t sema = sema_of(area, size);
    const std::size_t old_eof = size < 8 ? 0 : static_cast<std::size_t>(area[4] | (area[5] << 8));
    k4::des_cblock key = {1, 2, 3, 4, 5, 6, 7, 8};
    k4::KTEXT_ST t{};
    t.length = 3;
    if (k4::save_credentials("s", "i", "R", key, 96, 1, &t, 7) == 0) {
        std::size_t new_eof = static_cast<std::size_t>(area[4] | (area[5] << 8));
        check(new_eof == old_eof + 2 + 2 + 2 + 3 + 18);
        for (std::size_t i = 0; i < size; i++) {
            if (i != 4 && i != 5 && (i < old_eof || i >= new_eof))
                check(area[i] == data[i]);
        }
    } else {
        check(unchanged());
    }
    check(sema_of(area, size) == sema);
    (void)k4::tf_replace("p", "", "krbtgt", "R", "R", key, 96, 1, &t, 7);
    check(sema_of(area, size) == sema);

    delete[] area;
    return 0;
}
