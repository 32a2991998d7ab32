// Writing a deflated data set again by taking its old stream up where the new bytes end as the old
// ones do: whatever the old stream's shape (every zlib level and strategy, stored blocks, many
// blocks, flush points, fixed blocks after dynamic ones) and whatever changed before the pixel
// data, the result inflates to exactly the bytes a stream compressed whole gives; where too little
// is unchanged it is compressed whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "codec/head_inflater.h"
#include "codec/meta.h"
#include "codec/part10.h"

namespace morva::codec {
namespace {

using Data = std::vector<std::uint8_t>;

// How the old stream was written: zlib's level, memory level (1: short blocks), strategy, a full
// flush every `flush_every` input bytes (0: none), and from `fixed_from` input bytes on (0: never)
// fixed codes only, so that fixed blocks follow dynamic ones.
struct Shape {
  const char* name;
  int level;
  int mem_level;
  int strategy;
  std::size_t flush_every;
  std::size_t fixed_from = 0;
};

Data zlib_deflate(const Data& in, const Shape& s) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, s.level, Z_DEFLATED, -MAX_WBITS, s.mem_level, s.strategy), Z_OK);
  Data out(deflateBound(&zs, static_cast<uLong>(in.size())) + 1024 + in.size() / 64);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t n = s.flush_every ? std::min(s.flush_every, in.size() - at) : in.size() - at;
    if (s.fixed_from > at) {
      n = std::min(n, s.fixed_from - at);
    } else if (s.fixed_from != 0 && s.fixed_from == at) {
      EXPECT_EQ(deflateParams(&zs, s.level, Z_FIXED), Z_OK);
    }
    zs.next_in = const_cast<Bytef*>(in.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    at += n;
    const int rc = deflate(&zs, at == in.size() ? Z_FINISH : s.flush_every ? Z_FULL_FLUSH : Z_NO_FLUSH);
    EXPECT_EQ(rc, at == in.size() ? Z_STREAM_END : Z_OK);
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Data zlib_inflate(std::span<const std::uint8_t> in) {
  auto r = inflate_raw(in);
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.ok() && r->end == Inflated::End::Stream);
  return r.ok() ? r->bytes : Data{};
}

// Pixel data of a given kind: noise (zlib stores it), a smooth image, flat regions with edges, or
// noise repeated every 30000 bytes (matches that reach back nearly the whole window).
Data pixels(const std::string& kind, std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Data p(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (kind == "noise")
      p[i] = static_cast<std::uint8_t>(rng());
    else if (kind == "periodic")
      p[i] = i < 30000 ? static_cast<std::uint8_t>(rng()) : p[i - 30000];
    else if (kind == "smooth")
      p[i] = static_cast<std::uint8_t>((i % 512) / 3 + (i / 512) % 7 + (rng() % 3));
    else
      p[i] = static_cast<std::uint8_t>(((i % 512) / 64 + (i / 65536)) * 20);
  }
  return p;
}

Element text(Tag t, VR vr, std::string v) {
  return Element{t, vr, 0, Strings{{std::move(v)}}};
}

// A deflated Part 10 file with a small header and `pix` as pixel data, its stream written in `shape`.
Data deflated_file(const Data& pix, const Shape& shape) {
  DataSet ds(ByteOrder::Little, DEFAULT_CHARSET);
  ds.put(text(Tag(0x0008, 0x0016), VR::UI, "1.2.840.10008.5.1.4.1.1.7"));
  ds.put(text(Tag(0x0008, 0x0018), VR::UI, "1.2.3.4.5.6.7.8.9"));
  ds.put(text(Tag(0x0008, 0x0020), VR::DA, "20240131"));
  ds.put(text(Tag(0x0010, 0x0010), VR::PN, "Doe^Jane"));
  ds.put(text(Tag(0x0010, 0x0020), VR::LO, "PID-0042"));
  ds.put(Element{Tag(0x0028, 0x0010), VR::US, 0, Ints{{512}}});
  ds.put(Element{PIXEL_DATA_TAG, VR::OB, 0, RawBytes::own(pix)});
  auto meta = FileMetaTableBuilder()
                  .transfer_syntax(std::string(DEFLATED_EXPLICIT_VR_LE_UID))
                  .media_storage_sop_class_uid("1.2.840.10008.5.1.4.1.1.7")
                  .media_storage_sop_instance_uid("1.2.3.4.5.6.7.8.9")
                  .build();
  EXPECT_TRUE(meta.ok());
  auto file = write_part10(*meta, ds);
  EXPECT_TRUE(file.ok());
  // The same data set, compressed in the shape asked for.
  std::size_t pos = 128;
  EXPECT_TRUE(read_file_meta(*file, pos).ok());
  const Data body = zlib_inflate(std::span<const std::uint8_t>(*file).subspan(pos));
  Data out(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(pos));
  const Data stream = zlib_deflate(body, shape);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Replaces the pixel data by a copy with the byte at `at` changed (from the end when negative).
void flip_pixel_byte(DataSet& ds, std::ptrdiff_t at) {
  const auto old = ds.get(PIXEL_DATA_TAG)->raw()->span();
  Data p(old.begin(), old.end());
  p[static_cast<std::size_t>(at < 0 ? static_cast<std::ptrdiff_t>(p.size()) + at : at)] ^= 0xFF;
  ds.put(Element{PIXEL_DATA_TAG, VR::OB, 0, RawBytes::own(std::move(p))});
}

// What is changed before writing again.
struct Change {
  const char* name;
  void (*apply)(DataSet&);
  bool reusable;  // enough of the end unchanged for the old stream to be taken up
};

const Shape SHAPES[] = {
    {"level1", 1, 8, Z_DEFAULT_STRATEGY, 0},
    {"level2", 2, 8, Z_DEFAULT_STRATEGY, 0},
    {"level6", 6, 8, Z_DEFAULT_STRATEGY, 0},
    {"level9", 9, 9, Z_DEFAULT_STRATEGY, 0},
    {"stored", 0, 8, Z_DEFAULT_STRATEGY, 0},
    {"filtered", 6, 8, Z_FILTERED, 0},
    {"huffman_only", 6, 8, Z_HUFFMAN_ONLY, 0},
    {"rle", 6, 8, Z_RLE, 0},
    {"fixed", 6, 8, Z_FIXED, 0},
    {"short_blocks", 6, 1, Z_DEFAULT_STRATEGY, 0},
    {"full_flushes", 6, 8, Z_DEFAULT_STRATEGY, 20000},
    {"dynamic_then_fixed", 6, 8, Z_DEFAULT_STRATEGY, 0, 1000},
};

const Change CHANGES[] = {
    {"nothing", [](DataSet&) {}, true},
    {"longer_name", [](DataSet& ds) { ds.put(text(Tag(0x0010, 0x0010), VR::PN, "Anonymous^Patient^Long")); },
     true},
    {"removed_id", [](DataSet& ds) { ds.remove(Tag(0x0010, 0x0020)); }, true},
    {"added_element", [](DataSet& ds) { ds.put(text(Tag(0x0012, 0x0062), VR::CS, "YES")); }, true},
    {"new_uid", [](DataSet& ds) { ds.put(text(Tag(0x0008, 0x0018), VR::UI, "2.25.1234567890123")); }, true},
    // The pixel data replaced by a copy with one byte changed (compared byte by byte, as the copy is
    // no view of the old bytes): near its end, too little ends alike; 40 KiB before its end, the
    // unchanged bytes past the window are too few to take up; near its start, taken up after.
    {"pixels_end_changed", [](DataSet& ds) { flip_pixel_byte(ds, -100); }, false},
    {"pixels_changed_near_end", [](DataSet& ds) { flip_pixel_byte(ds, -40000); }, false},
    {"pixels_start_changed", [](DataSet& ds) { flip_pixel_byte(ds, 10); }, true},
};

TEST(DeflateReuse, InflatesToWhatAWholeCompressionGives) {
  int reused_count = 0;
  for (const char* kind : {"noise", "smooth", "flat", "periodic"}) {
    for (std::size_t size : {std::size_t(60000), std::size_t(300000)}) {
      const Data pix = pixels(kind, size, static_cast<std::uint32_t>(size));
      for (const Shape& shape : SHAPES) {
        const Data file = deflated_file(pix, shape);
        for (const Change& change : CHANGES) {
          SCOPED_TRACE(std::string(kind) + " " + std::to_string(size) + " " + shape.name + " " + change.name);
          auto fo = read_part10(file);
          ASSERT_TRUE(fo.ok()) << fo.error();
          ASSERT_TRUE(fo->deflated.has_value());
          const DeflatedOrigin& origin = *fo->deflated;
          ASSERT_EQ(origin.stream_begin + origin.stream_size, file.size());
          change.apply(fo->dataset);

          Data whole;
          ASSERT_TRUE(deflate_dataset(fo->dataset, whole).ok());
          const DeflateReuse reuse{
              std::span<const std::uint8_t>(file).subspan(origin.stream_begin, origin.stream_size),
              *origin.inflated};
          Data spliced;
          bool reused = false;
          ASSERT_TRUE(deflate_dataset(fo->dataset, spliced, &reuse, &reused).ok());
          EXPECT_EQ(spliced.size() % 2, 0u);
          const Data expected = zlib_inflate(whole);
          EXPECT_TRUE(zlib_inflate(spliced) == expected);
          // Taken up wherever enough ends alike (a small file's pixel data is only 60 KB).
          if (change.reusable && size > 100000) {
            EXPECT_TRUE(reused);
          } else if (!change.reusable) {
            EXPECT_FALSE(reused);
          }
          reused_count += reused;
        }
      }
    }
  }
  EXPECT_GT(reused_count, 100);
}

// A whole file through encode_part10: the meta group as before, the data set as a whole write gives.
TEST(DeflateReuse, EncodedFileReadsBackAlike) {
  const Data file = deflated_file(pixels("smooth", 200000, 7), SHAPES[2]);
  auto fo = read_part10(file);
  ASSERT_TRUE(fo.ok() && fo->deflated);
  fo->dataset.put(text(Tag(0x0010, 0x0010), VR::PN, "X"));
  const DeflateReuse reuse{std::span<const std::uint8_t>(file).subspan(fo->deflated->stream_begin),
                           *fo->deflated->inflated};
  auto encoded = encode_part10(fo->meta, fo->dataset, &reuse);
  ASSERT_TRUE(encoded.ok());
  Data out(encoded->size());
  encoded->copy_to(out.data());
  auto again = read_part10(out);
  ASSERT_TRUE(again.ok()) << again.error();
  auto whole = write_part10(fo->meta, fo->dataset);
  ASSERT_TRUE(whole.ok());
  auto expected = read_part10(*whole);
  ASSERT_TRUE(expected.ok());
  EXPECT_TRUE(*again->deflated->inflated == *expected->deflated->inflated);
  EXPECT_EQ(again->dataset.get(Tag(0x0010, 0x0010))->raw()->text(), "X ");
}

// Reads that keep no whole stream have no origin to take up: a stream stopped at the pixel data.
TEST(DeflateReuse, OnlyWholeStreamsHaveAnOrigin) {
  const Data file = deflated_file(pixels("flat", 100000, 3), SHAPES[1]);
  ReadOptions stop;
  stop.deflated_stop_tags = PIXEL_DATA_TAGS;
  auto header = read_part10(file, stop);
  ASSERT_TRUE(header.ok());
  EXPECT_FALSE(header->deflated.has_value());
  auto whole = read_part10(file);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->deflated.has_value());
}

// The places found: at or past the output asked for, and at a symbol or block boundary (taking the
// stream up there with the output before it gives the rest).
TEST(DeflateReuse, ResumePointsDecodeTheRest) {
  const Data data = pixels("smooth", 150000, 11);
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE(shape.name);
    // Flush points leave empty stored blocks in the rest, whose bytes start at a byte boundary: taken
    // up at another place within a byte they need the writer's alignment (the test above).
    if (std::string(shape.name) == "full_flushes") continue;
    const Data stream = zlib_deflate(data, shape);
    for (std::size_t min_out : {std::size_t(0), std::size_t(1), std::size_t(40000), std::size_t(100000)}) {
      HeadInflater walker(stream);
      auto p = walker.find_resume_point(min_out);
      ASSERT_TRUE(p.has_value()) << min_out;
      EXPECT_GE(p->out, min_out);
      EXPECT_LT(p->out, data.size());
      // A stream of the output before the place, stored, then the rest from the place.
      Data s;
      const std::size_t n = p->out;
      for (std::size_t at = 0; at < n; at += 65535) {
        const std::size_t len = std::min<std::size_t>(65535, n - at);
        s.push_back(0);  // not final, stored; byte-aligned from the start
        s.push_back(static_cast<std::uint8_t>(len));
        s.push_back(static_cast<std::uint8_t>(len >> 8));
        s.push_back(static_cast<std::uint8_t>(~len));
        s.push_back(static_cast<std::uint8_t>(~len >> 8));
        s.insert(s.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + len));
      }
      std::uint64_t acc = 0;
      int count = 0;
      auto put = [&](std::uint64_t v, int bits) {
        acc |= v << count;
        count += bits;
        while (count >= 8) {
          s.push_back(static_cast<std::uint8_t>(acc));
          acc >>= 8;
          count -= 8;
        }
      };
      auto copy = [&](std::uint64_t from, std::uint64_t to) {
        for (; from < to; ++from) put((stream[from / 8] >> (from % 8)) & 1, 1);
      };
      if (p->block_type != 0) {
        put(p->final, 1);
        put(static_cast<std::uint64_t>(p->block_type), 2);
        copy(p->tables_begin, p->tables_end);
      }
      copy(p->bit, std::uint64_t(stream.size()) * 8);
      if (count > 0) s.push_back(static_cast<std::uint8_t>(acc));
      EXPECT_TRUE(zlib_inflate(s) == data);
    }
    // Past the stream's end (or within its last bytes, left to zlib): none.
    HeadInflater walker(stream);
    EXPECT_FALSE(walker.find_resume_point(data.size() + 1).has_value());
  }
}

}  // namespace
}  // namespace morva::codec
