// SPDX-License-Identifier: MIT
// Fuzzes Base64: the input is decoded as text into a buffer of the size the length function
// gives (the decoded bytes must fit it and encode back to text that decodes to the same bytes),
// and encoded as bytes, which must decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kel_base64.h"

namespace {

void expect(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    int dlen = kel_base64_decode_len(text.c_str());
    expect(dlen >= 1);
    std::vector<unsigned char> plain(dlen);
    int n = kel_base64_decode_binary(plain.data(), text.c_str());
    expect(n >= 0 && n <= dlen - 1);
    std::vector<char> terminated(dlen);
    expect(kel_base64_decode(terminated.data(), text.c_str()) == n);
    expect(terminated[n] == '\0' && std::memcmp(terminated.data(), plain.data(), n) == 0);

    std::vector<char> coded(kel_base64_encode_len(n));
    expect(kel_base64_encode_binary(coded.data(), plain.data(), n) ==
           static_cast<int>(coded.size()));
    std::vector<unsigned char> again(kel_base64_decode_len(coded.data()));
    expect(kel_base64_decode_binary(again.data(), coded.data()) == n);
    expect(std::memcmp(again.data(), plain.data(), n) == 0);

    int len = static_cast<int>(size);
    std::vector<char> raw(kel_base64_encode_len(len));
    expect(kel_base64_encode(raw.data(), text.data(), len) == static_cast<int>(raw.size()));
    std::vector<char> back(kel_base64_decode_len(raw.data()));
    expect(kel_base64_decode(back.data(), raw.data()) == len);
    expect(std::memcmp(back.data(), data, size) == 0);
    return 0;
}
