// Decoder for the tests: canonical Huffman decoding by counting codes per length, one bit at a time. Slow
// and simple on purpose; every malformation is an error, including an incomplete or over-full code.
#include "tests/deflate/support/inflate_trace.h"

#include <stdexcept>

namespace deflate_test {
namespace {

struct decode_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads bits least significant first within each byte and assembles multi-bit fields low bit
// first; reading past the last byte throws, so a truncated stream becomes an error rather than
// zeros.
class bit_reader {
 public:
  explicit bit_reader(const std::vector<unsigned char>& in) : in_(in) {}
  int bit() {
    if (pos_ >= in_.size() * 8) throw decode_error("stream ends early");
    const int b = (in_[pos_ >> 3] >> (pos_ & 7)) & 1;
    ++pos_;
    return b;
  }
  int bits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  void align() { pos_ = (pos_ + 7) & ~static_cast<std::size_t>(7); }
  std::size_t pos() const { return pos_; }

 private:
  const std::vector<unsigned char>& in_;
  std::size_t pos_ = 0;
};

// A canonical code from its code lengths.
struct huffman {
  int count[16] = {};
  std::vector<int> symbols;

  // allow_incomplete: the fixed distance code (30 of 32 five-bit codes); allow_single: one distance code.
  explicit huffman(const std::vector<int>& lengths, bool allow_single = false,
                   bool allow_incomplete = false) {
    for (int len : lengths) count[len]++;
    // left counts the unused codes at the current length: it doubles at each longer length and
    // loses that length's codes; below zero the code is over-full, and above zero at the end it is
    // incomplete.
    int left = 1, used = 0;
    for (int len = 1; len <= 15; ++len) {
      left <<= 1;
      left -= count[len];
      used += count[len];
      if (left < 0) throw decode_error("over-subscribed code");
    }
    // A complete code, or (distance codes only) a single code of one bit.
    if (left != 0 && !allow_incomplete && !(allow_single && used == 1 && count[1] == 1))
      throw decode_error("incomplete code");
    // offs[len] is where the symbols of that length start in symbols, which lists symbols by
    // length and then by value; only the first used entries get filled.
    int offs[16] = {};
    for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + count[len];
    symbols.assign(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) symbols[offs[lengths[s]]++] = static_cast<int>(s);
    }
  }

  // Canonical decoding with the code read most significant bit first: first is the first code of
  // the current length and index the number of symbols with shorter codes. With lengths {1, 1},
  // the bit 1 gives code 1 < first 0 + count 2 and returns symbols[1].
  int decode(bit_reader& br) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= br.bit();
      const int n = count[len];
      if (code - n < first) return symbols[index + (code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    throw decode_error("invalid code");
  }
};

// Base length and extra-bit count for symbols 257 to 285: symbol 266 gives 13 plus one extra bit,
// so 13 or 14, and 285 is exactly 258.
const int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the three-bit code-length code lengths are sent; entries past hclen stay zero.
const int cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void decode_symbols(bit_reader& br, const huffman& lit, const huffman& dist, inflate_result_t& r,
                    block_info_t& b, bool record) {
  for (;;) {
    const int sym = lit.decode(br);
    if (sym < 256) {
      r.data.push_back(static_cast<unsigned char>(sym));
      b.literals++;
      // The block index is blocks.size() because the current block is pushed only after it ends.
      if (record) r.symbols.push_back({sym, 0, 0, r.blocks.size()});
      continue;
    }
    if (sym == 256) return;
    // Symbols 286 and 287 can decode from the fixed code's 288 lengths but stand for no length.
    if (sym > 285) throw decode_error("bad length symbol");
    const int li = sym - 257;
    const int length = length_base[li] + br.bits(length_extra[li]);
    const int dsym = dist.decode(br);
    if (dsym > 29) throw decode_error("bad distance symbol");
    const int distance = dist_base[dsym] + br.bits(dist_extra[dsym]);
    // r.data holds every block so far, so a match may reach into earlier blocks but not before the
    // first byte.
    if (static_cast<std::size_t>(distance) > r.data.size()) throw decode_error("distance too far back");
    // Byte-by-byte copy so that overlapping copies work: distance 1 and length 258 repeats the
    // last byte 258 times.
    for (int i = 0; i < length; ++i)
      r.data.push_back(r.data[r.data.size() - static_cast<std::size_t>(distance)]);
    b.matches++;
    if (record) r.symbols.push_back({sym, length, distance, r.blocks.size()});
  }
}

void read_dynamic_lengths(bit_reader& br, block_info_t& b) {
  b.hlit = br.bits(5) + 257;
  b.hdist = br.bits(5) + 1;
  b.hclen = br.bits(4) + 4;
  // Five bits allow up to 288 literal/length and 32 distance codes, more than the alphabets hold.
  if (b.hlit > 286 || b.hdist > 30) throw decode_error("too many codes");
  std::vector<int> cl(19, 0);
  for (int i = 0; i < b.hclen; ++i) cl[static_cast<std::size_t>(cl_order[i])] = br.bits(3);
  const huffman clcode(cl);
  std::vector<int> lengths;
  while (static_cast<int>(lengths.size()) < b.hlit + b.hdist) {
    const int sym = clcode.decode(br);
    if (sym < 16) {
      lengths.push_back(sym);
      continue;
    }
    int repeat = 0, value = 0;
    // Code 16 repeats the previous length 3 to 6 times; 17 and 18 repeat zero 3 to 10 and 11 to
    // 138 times, and one run may cross from the literal into the distance lengths.
    if (sym == 16) {
      if (lengths.empty()) throw decode_error("repeat with no previous length");
      value = lengths.back();
      repeat = 3 + br.bits(2);
    } else if (sym == 17) {
      repeat = 3 + br.bits(3);
    } else {
      repeat = 11 + br.bits(7);
    }
    if (static_cast<int>(lengths.size()) + repeat > b.hlit + b.hdist) throw decode_error("lengths overrun");
    lengths.insert(lengths.end(), static_cast<std::size_t>(repeat), value);
  }
  b.lit_lengths.assign(lengths.begin(), lengths.begin() + b.hlit);
  b.dist_lengths.assign(lengths.begin() + b.hlit, lengths.end());
  if (b.lit_lengths[256] == 0) throw decode_error("no end-of-block code");
}

}  // namespace

inflate_result_t inflate_trace(const std::vector<unsigned char>& stream, bool record_symbols) {
  inflate_result_t r;
  bit_reader br(stream);
  try {
    for (;;) {
      block_info_t b;
      b.bit_begin = br.pos();
      b.data_begin = r.data.size();
      b.final = br.bit() != 0;
      b.type = br.bits(2);
      if (b.type == BLOCK_STORED) {
        br.align();
        const int len = br.bits(16);
        const int nlen = br.bits(16);
        // NLEN must be LEN's ones' complement: LEN 15 needs NLEN 0xFFF0.
        if ((len ^ 0xFFFF) != nlen) throw decode_error("stored length check");
        for (int i = 0; i < len; ++i) r.data.push_back(static_cast<unsigned char>(br.bits(8)));
      } else if (b.type == BLOCK_FIXED) {
        // Fixed code: literals 0-143 take eight bits, 144-255 nine, 256-279 seven and 280-287
        // eight; the 30 five-bit distance codes leave two patterns unused, so that code is allowed
        // to be incomplete.
        std::vector<int> lit(288), dist(30, 5);
        for (int i = 0; i < 288; ++i)
          lit[static_cast<std::size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        decode_symbols(br, huffman(lit), huffman(dist, false, true), r, b, record_symbols);
      } else if (b.type == BLOCK_DYNAMIC) {
        read_dynamic_lengths(br, b);
        decode_symbols(br, huffman(b.lit_lengths), huffman(b.dist_lengths, true), r, b, record_symbols);
      } else {
        throw decode_error("block type 3");
      }
      b.bit_end = br.pos();
      b.data_end = r.data.size();
      r.blocks.push_back(b);
      if (b.final) break;
    }
    // Padding up to the byte boundary is allowed, but any whole byte after the final block is an
    // error.
    r.bits_used = br.pos();
    br.align();
    if (br.pos() != stream.size() * 8) throw decode_error("bytes after the final block");
    r.ok = true;
  } catch (const decode_error& e) {
    // On error ok stays false, and data, blocks and symbols keep what was decoded before the
    // failure.
    r.error = e.what();
  }
  return r;
}

}  // namespace deflate_test
