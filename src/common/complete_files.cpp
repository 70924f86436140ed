#include "common/complete_files.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

namespace skelvanto {

namespace {

std::uint32_t little_endian_32(const std::string& bytes, std::size_t at) {
    const auto b = [&](std::size_t i) {
        return std::uint32_t(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Up to `size` bytes from `offset` of an open file; fewer at its end.
std::string read_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    in.clear();
    in.seekg(std::streamoff(offset));
    in.read(bytes.data(), std::streamsize(size));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

struct Chunk {
    std::string id;
    std::string form;  // RIFF and LIST chunks: the four characters after the size
    std::uint64_t data = 0;
    std::uint64_t size = 0;
};

// The chunks that follow one another from `begin`, and whether they end exactly at `end`. A chunk
// that reaches past `end` ends the list.
struct ChunkList {
    std::vector<Chunk> chunks;
    bool exact = false;
};

ChunkList chunks_in(std::ifstream& in, std::uint64_t begin, std::uint64_t end) {
    ChunkList list;
    std::uint64_t pos = begin;
    while (pos + 8 <= end) {
        const std::string header = read_at(in, pos, 12);
        if (header.size() < 8)
            return list;
        Chunk c;
        c.id = header.substr(0, 4);
        c.size = little_endian_32(header, 4);
        c.data = pos + 8;
        if (c.data + c.size > end)
            return list;
        if ((c.id == "RIFF" || c.id == "LIST") && header.size() == 12)
            c.form = header.substr(8, 4);
        list.chunks.push_back(c);
        pos = c.data + c.size;
        // The pad byte after an odd size may be missing at the very end.
        if (pos != end)
            pos += c.size & 1;
    }
    list.exact = pos == end;
    return list;
}

std::optional<Chunk> find_list(const std::vector<Chunk>& chunks, const char* form) {
    for (const Chunk& c : chunks) {
        if (c.id == "LIST" && c.form == form)
            return c;
    }
    return std::nullopt;
}

// The length of the first video stream, from its header in the first RIFF chunk's "hdrl" list.
std::optional<std::uint32_t> video_stream_length(std::ifstream& in, const Chunk& riff) {
    const std::optional<Chunk> hdrl =
        find_list(chunks_in(in, riff.data + 4, riff.data + riff.size).chunks, "hdrl");
    if (!hdrl)
        return std::nullopt;
    for (const Chunk& strl : chunks_in(in, hdrl->data + 4, hdrl->data + hdrl->size).chunks) {
        if (strl.id != "LIST" || strl.form != "strl")
            continue;
        for (const Chunk& c : chunks_in(in, strl.data + 4, strl.data + strl.size).chunks) {
            if (c.id != "strh" || c.size < 36)
                continue;
            // fccType, fccHandler, dwFlags, wPriority, wLanguage, dwInitialFrames, dwScale,
            // dwRate, dwStart, then dwLength at byte 32.
            const std::string strh = read_at(in, c.data, 36);
            if (strh.size() == 36 && strh.compare(0, 4, "vids") == 0)
                return little_endian_32(strh, 32);
        }
    }
    return std::nullopt;
}

// A chunk of the video stream, "00dc" or "00db".
bool video_chunk(const std::string& id) {
    return id.size() == 4 && id.compare(0, 2, "00") == 0 && (id[3] == 'c' || id[3] == 'b') &&
           id[2] == 'd';
}

// The whole video chunks from `pos` on, up to `end` or the first chunk cut off; descends into
// the RIFF and "movi" lists, whose sizes in an unfinished file still say nothing (0 or ~0).
// `cut` is set when a chunk reaches past the end of the file.
long long whole_video_chunks(std::ifstream& in, std::uint64_t pos, std::uint64_t end,
                             std::uint64_t file_end, bool& cut) {
    long long frames = 0;
    while (!cut && pos + 8 <= end) {
        const std::string header = read_at(in, pos, 12);
        if (header.size() < 8)
            break;
        const std::string id = header.substr(0, 4);
        const std::uint64_t size = little_endian_32(header, 4);
        const std::uint64_t data = pos + 8;
        const std::string form = header.size() == 12 ? header.substr(8, 4) : std::string();
        const bool list = id == "RIFF" || (id == "LIST" && (form == "movi" || form == "rec "));
        if (list) {
            const bool open_ended = size == 0 || data + size > file_end;
            frames += whole_video_chunks(in, data + 4, open_ended ? file_end : data + size,
                                         file_end, cut);
            if (open_ended)
                break;
        } else if (data + size > file_end) {
            cut = true;
            break;
        } else if (video_chunk(id)) {
            ++frames;
        }
        pos = data + size + (size & 1);
    }
    return frames;
}

}  // namespace

bool pdf_file_complete(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const auto size = std::uint64_t(std::streamoff(in.tellg()));
    const std::size_t tail_size = std::size_t(std::min<std::uint64_t>(size, 1024));
    std::string tail = read_at(in, size - tail_size, tail_size);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
        tail.pop_back();
    if (!tail.ends_with("%%EOF"))
        return false;
    const std::size_t startxref = tail.rfind("startxref");
    if (startxref == std::string::npos)
        return false;
    std::uint64_t offset = 0;
    std::size_t i = startxref + 9;
    while (i < tail.size() && (tail[i] == '\n' || tail[i] == '\r' || tail[i] == ' '))
        ++i;
    const std::size_t digits = i;
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9'; ++i)
        offset = offset * 10 + std::uint64_t(tail[i] - '0');
    if (i == digits || offset >= size)
        return false;
    // The offset points at a classic table ("xref") or at a cross-reference stream object.
    const std::string at = read_at(in, offset, 4);
    return at == "xref" || (!at.empty() && at[0] >= '0' && at[0] <= '9');
}

bool avi_file_complete(const std::string& path, long long frames) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const auto size = std::uint64_t(std::streamoff(in.tellg()));
    // "RIFF" "AVI " first; files past a gigabyte go on with "RIFF" "AVIX" chunks.
    const ChunkList top = chunks_in(in, 0, size);
    if (!top.exact || top.chunks.empty())
        return false;
    for (std::size_t i = 0; i < top.chunks.size(); ++i) {
        const Chunk& c = top.chunks[i];
        if (c.id != "RIFF" || c.form != (i == 0 ? "AVI " : "AVIX"))
            return false;
    }
    const std::optional<std::uint32_t> length = video_stream_length(in, top.chunks[0]);
    return length && (long long)(*length) == frames;
}

}  // namespace skelvanto

namespace skelvanto {

bool avi_file_finished(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const auto size = std::uint64_t(std::streamoff(in.tellg()));
    const ChunkList top = chunks_in(in, 0, size);
    if (!top.exact || top.chunks.empty() || top.chunks[0].id != "RIFF")
        return false;
    const Chunk& riff = top.chunks[0];
    // The index comes last, once the frames are all there; past a gigabyte it lists only those
    // of the first RIFF chunk, so the frames are counted in the file.
    const std::vector<Chunk> chunks = chunks_in(in, riff.data + 4, riff.data + riff.size).chunks;
    const bool indexed = std::any_of(chunks.begin(), chunks.end(),
                                     [](const Chunk& c) { return c.id == "idx1" && c.size > 0; });
    return indexed && avi_file_complete(path, avi_whole_frames(path));
}

long long avi_whole_frames(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return 0;
    const auto size = std::uint64_t(std::streamoff(in.tellg()));
    bool cut = false;
    return whole_video_chunks(in, 0, size, size, cut);
}

}  // namespace skelvanto
