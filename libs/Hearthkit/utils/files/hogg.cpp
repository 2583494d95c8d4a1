// Hogg archive records: their little-endian images and the region
// positions of a header.
#include "hogg.h"

// Converts archive records to and from byte images and computes where each region of an archive
// starts. The record functions are built on the Put and Get helpers, which work byte by byte, so
// the host's byte order and alignment do not matter. Each ToDisk and FromDisk pair must use the
// same offsets, and each position function adds one region's size to the position before it.
void hogPutU16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}
void hogPutU32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}
void hogPutU64(uint8_t *p, uint64_t v)
{
	// Low word first: 0x1122334455667788 is stored as 88 77 66 55 44 33 22 11.
	hogPutU32(p, (uint32_t)v);
	hogPutU32(p + 4, (uint32_t)(v >> 32));
}
uint16_t hogGetU16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t hogGetU32(const uint8_t *p)
{
	// The casts come before the shifts, since a byte promotes to signed int and a top byte of 0x80
	// or more would reach the sign bit.
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t hogGetU64(const uint8_t *p) { return hogGetU32(p) | (uint64_t)hogGetU32(p + 4) << 32; }

void hogHeaderToDisk(const HogHeader *h, uint8_t out[HOG_HEADER_SIZE])
{
	hogPutU32(out, h->hog_header_flag);
	hogPutU16(out + 4, h->version);
	hogPutU16(out + 6, h->op_journal_size);
	hogPutU32(out + 8, h->file_list_size);
	hogPutU32(out + 12, h->ea_list_size);
	hogPutU32(out + 16, h->datalist_fileno);
	hogPutU32(out + 20, h->dl_journal_size);
}

void hogHeaderFromDisk(HogHeader *h, const uint8_t in[HOG_HEADER_SIZE])
{
	h->hog_header_flag = hogGetU32(in);
	h->version = hogGetU16(in + 4);
	h->op_journal_size = hogGetU16(in + 6);
	h->file_list_size = hogGetU32(in + 8);
	h->ea_list_size = hogGetU32(in + 12);
	h->datalist_fileno = hogGetU32(in + 16);
	h->dl_journal_size = hogGetU32(in + 20);
}

void hogFileHeaderToDisk(const HogFileHeader *h, uint8_t out[HOG_FILE_SLOT_SIZE])
{
	hogPutU64(out, h->offset);
	hogPutU32(out + 8, h->size);
	hogPutU32(out + 12, h->timestamp);
	hogPutU32(out + 16, h->checksum);
	hogPutU32(out + 20, h->reserved);
	// The marker, the zero and the EA id fill the last 8 of the slot's 32 bytes.
	hogPutU16(out + 24, h->headerdata.flagFFFE);
	hogPutU16(out + 26, h->headerdata.zero);
	hogPutU32(out + 28, h->headerdata.ea_id);
}

void hogFileHeaderFromDisk(HogFileHeader *h, const uint8_t in[HOG_FILE_SLOT_SIZE])
{
	h->offset = hogGetU64(in);
	h->size = hogGetU32(in + 8);
	h->timestamp = hogGetU32(in + 12);
	h->checksum = hogGetU32(in + 16);
	h->reserved = hogGetU32(in + 20);
	h->headerdata.flagFFFE = hogGetU16(in + 24);
	h->headerdata.zero = hogGetU16(in + 26);
	h->headerdata.ea_id = hogGetU32(in + 28);
}

void hogEAHeaderToDisk(const HogEAHeader *h, uint8_t out[HOG_EA_SLOT_SIZE])
{
	hogPutU32(out, h->name_id);
	hogPutU32(out + 4, h->header_data_id);
	hogPutU32(out + 8, h->unpacksize);
	hogPutU32(out + 12, h->flags);
}

void hogEAHeaderFromDisk(HogEAHeader *h, const uint8_t in[HOG_EA_SLOT_SIZE])
{
	h->name_id = hogGetU32(in);
	h->header_data_id = hogGetU32(in + 4);
	h->unpacksize = hogGetU32(in + 8);
	h->flags = hogGetU32(in + 12);
}

uint64_t hogOpJournalPos(const HogHeader *) { return HOG_HEADER_SIZE; }
// Widened to 64 bits here, so the sums built on it do not wrap at 4 GB.
uint64_t hogDLJournalPos(const HogHeader *h) { return HOG_HEADER_SIZE + (uint64_t)h->op_journal_size; }
uint64_t hogFileListPos(const HogHeader *h) { return hogDLJournalPos(h) + h->dl_journal_size; }
uint64_t hogEAListPos(const HogHeader *h) { return hogFileListPos(h) + h->file_list_size; }
// With journals of 1024 and 64512 bytes and ten slots in both lists, the regions start at 24,
// 1048, 65560 and 65880, and the data at 66040.
uint64_t hogDataStartPos(const HogHeader *h) { return hogEAListPos(h) + h->ea_list_size; }
