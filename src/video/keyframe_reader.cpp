#include "video/keyframe_reader.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "video/ffmpeg_decoder.h"

namespace skelvanto {

// A picture as the decoder delivered it, held by reference to the decoder's buffers.
struct KeptPicture {
    ffmpeg::Frame picture{av_frame_alloc()};
    int coded_width = 0, coded_height = 0;
    cv::Mat converted;  // the picture as retrieve() gives it, once converted ahead
    std::size_t bytes = 0;
    std::uint64_t age = 0;
};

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
    first_from_.resize(packet_shown_.size());
    long long first = static_cast<long long>(packets.size());
    for (std::size_t k = packet_shown_.size(); k-- > 0;)
        first_from_[k] = first = std::min(first, packet_shown_[k]);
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

bool KeyframeReader::start_at(const PacketIndex::Entry& entry, long long target) {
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
    aim(target);
    return true;
}

// Fast decoding towards frame n passes over the unreferenced pictures of the frames shown before
// its last stretch: they are left out of the decoder's input until the first packet of a frame of
// that stretch, so every frame from the stretch on comes out exactly as a sequential read has
// it, and the pictures before it that come out are the ones the stretch refers to.
void KeyframeReader::aim(long long n) {
    AVCodecContext& codec = *decoder_->codec;
    if (!fast_) {
        stretch_ = 0;
        decoder_->full_from = -1;
        codec.skip_frame = AVDISCARD_DEFAULT;
        return;
    }
    stretch_ = std::max(position_ + 1, n - kFullStretch);
    decoder_->full_from = first_from_[static_cast<std::size_t>(stretch_ - 1)];
    codec.skip_frame =
        decoder_->next_packet < decoder_->full_from ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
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
    const auto& expected = index_->frame_pts;
    const std::int64_t pts = decoder_->picture->pts;
    if (position_ + 1 < stretch_) {
        // Frames before the stretch may have been passed over: the picture is one of them or
        // the stretch's first frame.
        const auto from = expected.begin() + position_;
        const auto to = expected.begin() + std::min<long long>(stretch_, expected.size());
        const auto found = std::lower_bound(from, to, pts);
        if (found == to || *found != pts) {
            position_ = -1;
            return false;
        }
        position_ = found - expected.begin() + 1;
    } else {
        ++position_;
        if (position_ > static_cast<long long>(expected.size()) ||
            pts != expected[static_cast<std::size_t>(position_ - 1)]) {
            position_ = -1;
            return false;
        }
    }
    const std::size_t k = static_cast<std::size_t>(position_ - 1);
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
    // Only the frames a step from the one asked for may want again: keeping every frame on the
    // way to a far one would take a new buffer from the decoder for each of them.
    if (keep_budget_ > 0 && std::abs(position_ - focus_) <= kFullStretch)
        keep_current();
    return true;
}

void KeyframeReader::keep_frames(std::size_t bytes) {
    keep_budget_ = bytes;
    evict();
}

void KeyframeReader::keep_current() {
    auto kept = std::make_unique<KeptPicture>();
    if (!kept->picture || av_frame_ref(kept->picture.get(), decoder_->picture.get()) < 0)
        return;
    kept->coded_width = decoder_->codec->coded_width;
    kept->coded_height = decoder_->codec->coded_height;
    for (const AVBufferRef* buffer : kept->picture->buf)
        kept->bytes += buffer ? buffer->size : 0;
    kept->age = ++kept_age_;
    auto& slot = kept_[position_];
    if (slot)
        kept_bytes_ -= slot->bytes;
    kept_bytes_ += kept->bytes;
    slot = std::move(kept);
    evict();
}

bool KeyframeReader::convert_ahead(long long around) {
    for (auto it = kept_.lower_bound(focus_ - around);
         it != kept_.end() && it->first <= focus_ + around; ++it) {
        KeptPicture& k = *it->second;
        if (!k.converted.empty() || near_damage(it->first))
            continue;
        k.converted = decoder_->retrieve(*k.picture, k.coded_width, k.coded_height);
        if (k.converted.empty())
            return false;
        const std::size_t bytes = k.converted.total() * k.converted.elemSize();
        k.bytes += bytes;
        kept_bytes_ += bytes;
        evict();
        return true;
    }
    return false;
}

// Far frames first, then old ones: stepping around the frame asked for last stays in memory.
void KeyframeReader::evict() {
    while (kept_bytes_ > keep_budget_ && !kept_.empty()) {
        auto worst = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            const long long far = std::abs(it->first - focus_),
                            worst_far = std::abs(worst->first - focus_);
            if (far > worst_far || (far == worst_far && it->second->age < worst->second->age))
                worst = it;
        }
        kept_bytes_ -= worst->second->bytes;
        kept_.erase(worst);
    }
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
    const Witnessed w = witness_group(e);
    decoded_ += w.decoded;
    if (!w.clean) {
        if (w.damage)
            damage_.push_back(*w.damage);
        return false;
    }
    checked_[e] = true;
    return true;
}

// Reads only what no frame() changes (the index, the order of the packets) and writes only the
// witness, so that it can run beside the decoding of a frame.
KeyframeReader::Witnessed KeyframeReader::witness_group(std::size_t e) {
    Witnessed result;
    const auto& entries = index_->entries;
    const long long start = entries[e].packet;
    if (!witness_) {
        witness_ = std::make_unique<KeyframeDecoder>();
        if (!witness_->open(path_)) {
            witness_.reset();
            return result;
        }
    }
    KeyframeDecoder& w = *witness_;
    const PacketIndex::Packet& key = index_->packets[static_cast<std::size_t>(start)];
    if (!w.new_codec(true, fast_) || !w.seek_to(key))
        return result;
    w.next_packet = start;
    w.failed = false;
    const long long last = e + 1 < entries.size() ? entries[e + 1].frame : index_->vouched;
    std::int64_t leading_before = key.pts;
    for (long long shown = entries[e].frame; shown < last;) {
        const bool valid = !capped(shown) && w.grab();
        result.decoded += valid ? 1 : 0;
        if (!valid || w.failed) {
            result.damage = Damage{start, kEnd};
            return result;
        }
        if (w.picture->pts < leading_before)
            continue;
        leading_before = AV_NOPTS_VALUE;
        const std::size_t k = static_cast<std::size_t>(shown++);
        if (w.picture->decode_error_flags != 0 || (w.picture->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            result.damage = Damage{start, packet_shown_[k]};
            return result;
        }
    }
    result.clean = true;
    return result;
}

std::optional<cv::Mat> KeyframeReader::frame(long long n) {
    if (n < 1 || n > index_->vouched || near_damage(n))
        return std::nullopt;
    focus_ = n;
    ++asked_;
    const PacketIndex::Entry& entry = index_->entry_for(n);
    const std::size_t e = static_cast<std::size_t>(&entry - index_->entries.data());
    if (checked_[e] || !fast_) {
        if (!group_clean(e))
            return std::nullopt;
        if (const auto kept = kept_.find(n); kept != kept_.end()) {
            const KeptPicture& k = *kept->second;
            cv::Mat picture = k.converted.empty()
                                  ? decoder_->retrieve(*k.picture, k.coded_width, k.coded_height)
                                  : k.converted.clone();
            if (picture.empty())
                return std::nullopt;
            return picture;
        }
        return decode_to(n);
    }
    // The group's witness beside the decoding. Its verdict is what counts: when it refuses the
    // group, what the decoding noted on the way is dropped, as it would not have decoded at all.
    const std::size_t damages = damage_.size();
    Witnessed w;
    std::optional<cv::Mat> picture;
    {
        std::jthread witness([this, e, &w] { w = witness_group(e); });
        picture = decode_to(n);
    }
    decoded_ += w.decoded;
    if (!w.clean) {
        damage_.resize(damages);
        if (w.damage)
            damage_.push_back(*w.damage);
        position_ = -1;
        return std::nullopt;
    }
    checked_[e] = true;
    return picture;
}

std::optional<cv::Mat> KeyframeReader::decode_to(long long n) {
    const PacketIndex::Entry& entry = index_->entry_for(n);
    const bool go_on =
        position_ >= 0 && position_ <= n && position_ >= entry.frame && n >= stretch_;
    if (go_on) {
        aim(n);
    } else if (!start_at(entry, n)) {
        return std::nullopt;
    }
    while (position_ < n) {
        if (!advance())
            return std::nullopt;
    }
    cv::Mat picture = decoder_->retrieve();
    if (picture.empty())
        return std::nullopt;
    return picture;
}

bool KeyframeReader::decode_ahead(long long up_to) {
    if (keep_budget_ == 0 || focus_ < 1 || up_to <= focus_)
        return false;
    // The frames after the one asked for last first, then those as far before it.
    long long wanted = 0;
    for (long long k = focus_ + 1; k <= up_to && wanted == 0; ++k)
        wanted = is_kept(k) ? 0 : k;
    for (long long k = std::max(1LL, 2 * focus_ - up_to); k < focus_ && wanted == 0; ++k)
        wanted = is_kept(k) ? 0 : k;
    if (wanted == 0 || wanted > index_->vouched || near_damage(wanted))
        return false;
    const PacketIndex::Entry& entry = index_->entry_for(wanted);
    if (!checked_[std::size_t(&entry - index_->entries.data())])
        return false;
    if (position_ >= entry.frame && position_ < wanted && entry.packet == start_packet_) {
        aim(wanted);
    } else {
        // Once for each frame asked for: frames that a small budget cannot keep together would
        // otherwise send the decoder back and forth for ever.
        if (restarted_for_ == asked_)
            return false;
        restarted_for_ = asked_;
        if (!start_at(entry, wanted))
            return false;
    }
    return advance();
}

bool KeyframeReader::ends_after_last_frame() {
    if (!ends_) {
        const long long last = index_->vouched;
        // The decoder itself must hold the last frame, not the kept pictures.
        ends_ = index_->complete && last >= 1 && frame(last).has_value() &&
                (position_ == last || decode_to(last).has_value()) &&
                (capped(last) || !decoder_->grab());
        position_ = -1;  // the decoder no longer holds the last frame
    }
    return *ends_;
}

}  // namespace skelvanto
