#include "video/keyframe_reader.h"

#include <algorithm>
#include <numeric>

#include "video/ffmpeg_decoder.h"

namespace skelvanto {

KeyframeReader::KeyframeReader(const std::string& path, std::shared_ptr<const PacketIndex> index)
    : path_(path), index_(std::move(index)) {
    const auto& packets = index_->packets;
    packet_shown_.resize(packets.size());
    std::iota(packet_shown_.begin(), packet_shown_.end(), 0LL);
    std::sort(packet_shown_.begin(), packet_shown_.end(), [&](long long a, long long b) {
        return packets[std::size_t(a)].pts < packets[std::size_t(b)].pts;
    });
    needed_.resize(packet_shown_.size());
    long long last = -1;
    for (std::size_t k = 0; k < packet_shown_.size(); ++k)
        needed_[k] = last = std::max(last, packet_shown_[k]);
    checked_.assign(index_->entries.size(), false);
}

KeyframeReader::~KeyframeReader() = default;

bool KeyframeReader::open() {
    if (!decoder_) {
        decoder_ = std::make_unique<KeyframeDecoder>();
        if (!decoder_->open(path_)) {
            decoder_.reset();
            return false;
        }
    }
    return true;
}

bool KeyframeReader::start_at(const PacketIndex::Entry& entry) {
    position_ = -1;
    if (!open())
        return false;
    const PacketIndex::Packet& key = index_->packets[static_cast<std::size_t>(entry.packet)];
    if (!decoder_->new_codec() || !decoder_->seek_to(key))
        return false;
    decoder_->next_packet = start_packet_ = entry.packet;
    decoder_->sent_last = -1;
    decoder_->failed = false;
    position_ = entry.frame;
    leading_before_ = key.pts;
    return true;
}

// OpenCV's reader (4.6) reads nothing more once it has delivered one frame more than the
// stream's header claims.
bool KeyframeReader::capped(long long delivered) const {
    return index_->claimed_frames > 0 && delivered > index_->claimed_frames;
}

// An error code from the decoder since the start. The packet it came from is not known (with
// frame threads it comes back with a later packet), nor whether a read from the first frame
// delivers a picture for that packet at all: the numbers of all later frames are in doubt, so
// the damage runs from the start to the end of the file.
bool KeyframeReader::note_damage() {
    if (!decoder_->failed)
        return false;
    damage_.push_back({start_packet_, kEnd});
    decoder_->failed = false;
    return true;
}

bool KeyframeReader::advance() {
    for (;;) {
        if (capped(position_) || !decoder_->grab()) {
            note_damage();
            position_ = -1;
            return false;
        }
        ++decoded_;
        if (note_damage()) {
            position_ = -1;
            return false;
        }
        // A leading picture of the entry's group refers to frames before the entry: passed over.
        // Decoded without them it is broken anyway, so what the decoder says of it is no damage.
        if (decoder_->picture->pts >= leading_before_)
            break;
    }
    leading_before_ = AV_NOPTS_VALUE;
    ++position_;
    const auto& expected = index_->frame_pts;
    const std::size_t k = static_cast<std::size_t>(position_ - 1);
    if (position_ > static_cast<long long>(expected.size()) ||
        decoder_->picture->pts != expected[k]) {
        position_ = -1;
        return false;
    }
    // A picture the decoder repaired or marked as broken. The damage need not be in its own
    // packet: a damaged predicted frame may decode without a word and only break a later one. So
    // the damage is put anywhere from the keyframe the decoding started at up to this picture.
    const AVFrame& picture = *decoder_->picture;
    if (picture.decode_error_flags != 0 || (picture.flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        damage_.push_back({start_packet_, packet_shown_[k]});
        position_ = -1;
        return false;
    }
    lag_ = std::max(lag_, decoder_->sent_last - needed_[k]);
    return true;
}

// Frame n, decoded from its entry, depends at most on the packets from the entry's keyframe up
// to the last one the decoder has taken when it delivers the frame: those of the frames shown up
// to n, and the decoder's lag past them. Only when a damaged packet lies among these can the
// frame differ from what a read from the first frame gives: a damaged keyframe spoils its whole
// group, a damaged packet in a group spoils the frames decoded through it, and the frames at the
// end of the group before, whose decoding runs into the damaged group by the lag, are refused
// too. A group after the damage starts at a keyframe that depends on nothing before it, so its
// frames are exact as long as the frame numbers still hold; a damage whose packet is unknown,
// which may have cost a frame, reaches to the end of the file.
bool KeyframeReader::near_damage(long long n) const {
    if (damage_.empty() || n < 1 || n > static_cast<long long>(needed_.size()))
        return false;
    const long long first = index_->entry_for(n).packet;
    const long long reach = needed_[static_cast<std::size_t>(n - 1)] + lag_;
    return std::any_of(damage_.begin(), damage_.end(), [&](const Damage& d) {
        return d.first <= reach && (d.last == kEnd || d.last >= first);
    });
}

// Before the first frame of a group of pictures is shown, a witness decodes the whole group, from
// its keyframe to its last frame. The group counts as clean only when no picture of it came out
// repaired or marked broken and no send or receive failed on the way: the decoder tells of a
// damage where it notices it, which may be some frames after the damaged one, so nothing short of
// the whole group will do. Then every frame of it decodes from its keyframe as in a sequential
// read. So the first visit to a group costs its length once more; a file without damage is
// served as before.
bool KeyframeReader::group_clean(std::size_t e) {
    if (checked_[e])
        return true;
    const auto& entries = index_->entries;
    const long long start = entries[e].packet;
    if (!witness_) {
        witness_ = std::make_unique<KeyframeDecoder>();
        if (!witness_->open(path_)) {
            witness_.reset();
            return false;
        }
    }
    KeyframeDecoder& w = *witness_;
    const PacketIndex::Packet& key = index_->packets[static_cast<std::size_t>(start)];
    if (!w.new_codec(true) || !w.seek_to(key))
        return false;
    w.next_packet = start;
    w.failed = false;
    const long long last = e + 1 < entries.size() ? entries[e + 1].frame : index_->vouched;
    std::int64_t leading_before = key.pts;
    for (long long shown = entries[e].frame; shown < last;) {
        const bool valid = !capped(shown) && w.grab();
        decoded_ += valid ? 1 : 0;
        if (!valid || w.failed) {
            damage_.push_back({start, kEnd});
            return false;
        }
        if (w.picture->pts < leading_before)
            continue;
        leading_before = AV_NOPTS_VALUE;
        const std::size_t k = static_cast<std::size_t>(shown++);
        if (w.picture->decode_error_flags != 0 || (w.picture->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            damage_.push_back({start, packet_shown_[k]});
            return false;
        }
    }
    checked_[e] = true;
    return true;
}

std::optional<cv::Mat> KeyframeReader::frame(long long n) {
    if (n < 1 || n > index_->vouched || near_damage(n))
        return std::nullopt;
    const PacketIndex::Entry& entry = index_->entry_for(n);
    if (!group_clean(static_cast<std::size_t>(&entry - index_->entries.data())))
        return std::nullopt;
    const bool go_on = position_ >= 0 && position_ <= n && position_ >= entry.frame;
    if (!go_on && !start_at(entry))
        return std::nullopt;
    while (position_ < n) {
        if (!advance())
            return std::nullopt;
    }
    cv::Mat picture = decoder_->retrieve();
    if (picture.empty())
        return std::nullopt;
    return picture;
}

bool KeyframeReader::ends_after_last_frame() {
    if (!ends_) {
        const long long last = index_->vouched;
        ends_ = index_->complete && last >= 1 && frame(last).has_value() &&
                (capped(last) || !decoder_->grab());
        position_ = -1;  // the decoder no longer holds the last frame
    }
    return *ends_;
}

}  // namespace skelvanto
