// The multipart reader alone over a 1 GiB file part held in memory, against memcpy of the same
// bytes (goal: within 3x). The reader gets the body through its read function, which copies each
// read into its buffer as read(2) would; the part's bytes go to a sink that only counts them.
// Prints the times and, last, the ratio. Run pinned to one core: taskset -c 2 multipart_bench
#include "host/multipart.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kPart = size_t(1) << 30;
const char kBoundary[] = "------------------------7b062701c355942f";

struct Memory {
    const char* pb;
    size_t cb, off;
};

ssize_t memory_read(void* sData, char* pb, size_t cb)
{
    Memory* m = (Memory*)sData;
    size_t n = std::min(cb, m->cb - m->off);
    memcpy(pb, m->pb + m->off, n);
    m->off += n;
    return (ssize_t)n;
}

int64_t count_bytes(void* sData, const char*, int64_t cb)
{
    *(int64_t*)sData += cb;
    return cb;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double parse_once(const std::string& body)
{
    MultipartReader reader;
    Memory memory = {body.data(), body.size(), 0};
    auto t0 = std::chrono::steady_clock::now();
    std::string type = std::string("multipart/form-data; boundary=") + kBoundary;
    int64_t cbPart = 0;
    if (reader.Open(type.c_str(), (int64_t)body.size(), memory_read, &memory) < 0 || reader.Next_Part() != 1 ||
        reader.Read_Data(count_bytes, &cbPart) < 0 || reader.Next_Part() != 0 || (size_t)cbPart != kPart) {
        fprintf(stderr, "multipart_bench: the body did not parse (%d)\n", reader.Error());
        exit(1);
    }
    return seconds_since(t0);
}

double copy_once(const std::string& body, std::vector<char>& to)
{
    auto t0 = std::chrono::steady_clock::now();
    memcpy(to.data(), body.data(), body.size());
    double s = seconds_since(t0);
    // Keeps the copy from being optimised away.
    if (to[body.size() / 2] != body[body.size() / 2])
        exit(1);
    return s;
}

// The copy the reader's reads make alone: the body through one 64 KiB buffer.
double copy_pieces_once(const std::string& body, std::vector<char>& piece)
{
    auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < body.size(); off += piece.size())
        memcpy(piece.data(), body.data() + off, std::min(piece.size(), body.size() - off));
    double s = seconds_since(t0);
    if (piece[0] == 2)
        exit(1);
    return s;
}

}  // namespace

int main()
{
    std::string head = std::string("--") + kBoundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n";
    std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
    std::string body(head.size() + kPart + tail.size(), '\0');
    memcpy(&body[0], head.data(), head.size());
    // Random bytes, as a compressed photo or video has: CR and "-" come as often as any byte.
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i + 8 <= kPart; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&body[head.size() + i], &x, 8);
    }
    memcpy(&body[head.size() + kPart], tail.data(), tail.size());
    std::vector<char> to(body.size(), 1);

    std::vector<char> piece(HOST_MULTIPART_READ_SIZE, 1);

    double parse = 1e9, copy = 1e9, pieces = 1e9;
    for (int i = 0; i < 3; ++i) {
        parse = std::min(parse, parse_once(body));
        copy = std::min(copy, copy_once(body, to));
        pieces = std::min(pieces, copy_pieces_once(body, piece));
    }
    double gib = (double)body.size() / (1 << 30);
    printf("body: %.3f GiB, one file part of 1 GiB, best of 3\n", gib);
    printf("memcpy: %.3f s (%.2f GiB/s)\n", copy, gib / copy);
    printf("memcpy through a 64 KiB buffer (the reads' own copy): %.3f s (%.2f GiB/s)\n", pieces, gib / pieces);
    printf("parser: %.3f s (%.2f GiB/s)\n", parse, gib / parse);
    printf("ratio parser/memcpy through a 64 KiB buffer: %.2f\n", parse / pieces);
    printf("ratio parser/memcpy: %.2f (goal: at most 3)\n", parse / copy);
    return 0;
}
