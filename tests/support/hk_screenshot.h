// Test helper: a window's pixels as a PNG file (8-bit RGB, one zlib stream,
// filter 0 on every row), written through Win32 like the library.
//
//   HkImage img = hkCaptureWindow(hwnd);     // what the screen shows
//   hkWritePng("dialog.png", img);
#pragma once

#include <windows.h>
#include <zlib.h>

#include <stdint.h>
#include <string>
#include <vector>

struct HkImage {
	int width = 0, height = 0;
	std::vector<uint8_t> rgb; // rows top to bottom
	int distinctColours() const
	{
		std::vector<uint32_t> seen;
		for (size_t i = 0; i + 2 < rgb.size() && seen.size() < 64; i += 3) {
			uint32_t c = rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
			bool known = false;
			for (uint32_t s : seen)
				known = known || s == c;
			if (!known)
				seen.push_back(c);
		}
		return (int)seen.size();
	}
};

// The window's rectangle as the screen shows it.
inline HkImage hkCaptureWindow(HWND window)
{
	HkImage img;
	RECT r;
	if (!GetWindowRect(window, &r))
		return img;
	img.width = r.right - r.left;
	img.height = r.bottom - r.top;
	HDC screen = GetDC(NULL);
	HDC mem = CreateCompatibleDC(screen);
	BITMAPINFO bi = {};
	bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
	bi.bmiHeader.biWidth = img.width;
	bi.bmiHeader.biHeight = -img.height;
	bi.bmiHeader.biPlanes = 1;
	bi.bmiHeader.biBitCount = 32;
	void *bits = nullptr;
	HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
	HGDIOBJ old = SelectObject(mem, bmp);
	BitBlt(mem, 0, 0, img.width, img.height, screen, r.left, r.top, SRCCOPY);
	GdiFlush();
	img.rgb.resize((size_t)img.width * img.height * 3);
	const uint8_t *p = (const uint8_t *)bits;
	for (int i = 0; i < img.width * img.height; i++) {
		img.rgb[i * 3 + 0] = p[i * 4 + 2];
		img.rgb[i * 3 + 1] = p[i * 4 + 1];
		img.rgb[i * 3 + 2] = p[i * 4 + 0];
	}
	SelectObject(mem, old);
	DeleteObject(bmp);
	DeleteDC(mem);
	ReleaseDC(NULL, screen);
	return img;
}

inline void hkPngChunk(std::string &out, const char *type, const std::string &data)
{
	uint32_t n = (uint32_t)data.size();
	const char len[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
	out.append(len, 4);
	std::string body = std::string(type, 4) + data;
	out += body;
	uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
	const char c[4] = {(char)(crc >> 24), (char)(crc >> 16), (char)(crc >> 8), (char)crc};
	out.append(c, 4);
}

// The PNG bytes of an image.
inline std::string hkPngBytes(const HkImage &img)
{
	std::string out("\x89PNG\r\n\x1a\n", 8);
	std::string ihdr;
	const uint32_t dims[2] = {(uint32_t)img.width, (uint32_t)img.height};
	for (uint32_t d : dims) {
		const char b[4] = {(char)(d >> 24), (char)(d >> 16), (char)(d >> 8), (char)d};
		ihdr.append(b, 4);
	}
	ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
	hkPngChunk(out, "IHDR", ihdr);
	std::string raw;
	for (int y = 0; y < img.height; y++) {
		raw.push_back(0);
		raw.append((const char *)&img.rgb[(size_t)y * img.width * 3], (size_t)img.width * 3);
	}
	uLongf packedSize = compressBound((uLong)raw.size());
	std::string packed(packedSize, '\0');
	compress2((Bytef *)&packed[0], &packedSize, (const Bytef *)raw.data(), (uLong)raw.size(), 6);
	packed.resize(packedSize);
	hkPngChunk(out, "IDAT", packed);
	hkPngChunk(out, "IEND", "");
	return out;
}

// Writes the image as PNG at path (a Win32 path); true when written whole.
inline bool hkWritePng(const char *path, const HkImage &img)
{
	std::string bytes = hkPngBytes(img);
	HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	DWORD written = 0;
	BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, NULL);
	CloseHandle(h);
	return ok && written == bytes.size();
}
