/* A minimal ZIP writer on zlib at level 8, the peer of the tool's whole run over many small files.

   zip_peer_zlib LIST ARCHIVE: packs the files named in LIST (one path a line, relative to the current folder,
   stored under that name) into ARCHIVE. It does not walk folders or look at ages and sizes: it is given the
   list. Each file is opened, queried for its time stamp, read whole and closed; deflated raw with one zlib
   stream reset between files; written as a local header with its CRC-32 and sizes, then its data; the
   central directory and its end record follow the last entry. No ZIP64: the peer is for small sets. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

struct entry {
  const char* name;
  uint32_t crc, packed, size, offset;
  uint16_t time, date;
};

static void put16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

static void fail(const char* what, const char* name) {
  fprintf(stderr, "zip_peer_zlib: %s %s\n", what, name);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: zip_peer_zlib LIST ARCHIVE\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "rb");
  if (!list) fail("cannot open", argv[1]);
  fseek(list, 0, SEEK_END);
  long list_size = ftell(list);
  rewind(list);
  char* names = malloc((size_t)list_size + 1);
  if (fread(names, 1, (size_t)list_size, list) != (size_t)list_size) fail("cannot read", argv[1]);
  names[list_size] = '\0';
  fclose(list);

  size_t count = 0, capacity = 1024;
  struct entry* entries = malloc(capacity * sizeof *entries);
  FILE* out = fopen(argv[2], "wb");
  if (!out) fail("cannot create", argv[2]);
  setvbuf(out, NULL, _IOFBF, 1 << 16);

  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2", "");
  size_t in_capacity = 1 << 16, out_capacity = 0;
  unsigned char* in = malloc(in_capacity);
  unsigned char* packed = NULL;
  uint32_t offset = 0;

  for (char* line = names; *line;) {
    char* end = strchr(line, '\n');
    if (end) *end = '\0';
    if (*line) {
      int fd = open(line, O_RDONLY);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) fail("cannot open", line);
      if ((size_t)st.st_size + 1 > in_capacity) {
        in_capacity = (size_t)st.st_size + 1;
        in = realloc(in, in_capacity);
      }
      size_t size = 0;
      for (;;) {
        ssize_t got = read(fd, in + size, in_capacity - size);
        if (got < 0) fail("cannot read", line);
        if (got == 0) break;
        size += (size_t)got;
        if (size == in_capacity) {
          in_capacity *= 2;
          in = realloc(in, in_capacity);
        }
      }
      close(fd);

      size_t bound = deflateBound(&z, size);
      if (bound > out_capacity) {
        out_capacity = bound;
        packed = realloc(packed, out_capacity);
      }
      deflateReset(&z);
      z.next_in = in;
      z.avail_in = (uInt)size;
      z.next_out = packed;
      z.avail_out = (uInt)out_capacity;
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate failed on", line);

      if (count == capacity) {
        capacity *= 2;
        entries = realloc(entries, capacity * sizeof *entries);
      }
      struct entry* e = &entries[count++];
      struct tm t;
      time_t mtime = st.st_mtime;
      localtime_r(&mtime, &t);
      e->name = line;
      e->crc = (uint32_t)crc32(0, in, (uInt)size);
      e->packed = (uint32_t)z.total_out;
      e->size = (uint32_t)size;
      e->offset = offset;
      e->time = (uint16_t)(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
      e->date = (uint16_t)((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);

      unsigned char h[30];
      size_t name_length = strlen(line);
      put32(h, 0x04034b50);
      put16(h + 4, 20);
      put16(h + 6, 0);
      put16(h + 8, 8);
      put16(h + 10, e->time);
      put16(h + 12, e->date);
      put32(h + 14, e->crc);
      put32(h + 18, e->packed);
      put32(h + 22, e->size);
      put16(h + 26, (unsigned)name_length);
      put16(h + 28, 0);
      fwrite(h, 1, sizeof h, out);
      fwrite(line, 1, name_length, out);
      fwrite(packed, 1, e->packed, out);
      offset += (uint32_t)(sizeof h + name_length + e->packed);
    }
    if (!end) break;
    line = end + 1;
  }

  uint32_t directory = offset;
  for (size_t i = 0; i < count; ++i) {
    const struct entry* e = &entries[i];
    unsigned char h[46];
    size_t name_length = strlen(e->name);
    put32(h, 0x02014b50);
    put16(h + 4, 20);
    put16(h + 6, 20);
    put16(h + 8, 0);
    put16(h + 10, 8);
    put16(h + 12, e->time);
    put16(h + 14, e->date);
    put32(h + 16, e->crc);
    put32(h + 20, e->packed);
    put32(h + 24, e->size);
    put16(h + 28, (unsigned)name_length);
    put16(h + 30, 0);
    put16(h + 32, 0);
    put16(h + 34, 0);
    put16(h + 36, 0);
    put32(h + 38, 0);
    put32(h + 42, e->offset);
    fwrite(h, 1, sizeof h, out);
    fwrite(e->name, 1, name_length, out);
    offset += (uint32_t)(sizeof h + name_length);
  }
  unsigned char end_record[22];
  put32(end_record, 0x06054b50);
  put16(end_record + 4, 0);
  put16(end_record + 6, 0);
  put16(end_record + 8, (unsigned)count);
  put16(end_record + 10, (unsigned)count);
  put32(end_record + 12, offset - directory);
  put32(end_record + 16, directory);
  put16(end_record + 20, 0);
  fwrite(end_record, 1, sizeof end_record, out);
  if (fclose(out) != 0) fail("cannot write", argv[2]);
  deflateEnd(&z);
  return 0;
}
