// What the floor client shows, for the client itself and for the bench that finds it on the
// screen and watches it: a window of one light colour in a blue frame, with a dark block where
// the trainer shows its number, in a rectangle of the number's size. The probe's classifier sees
// that rectangle blank or drawn, as it sees the trainer's number.
//
// The client is driven over a stream socket whose descriptor it is given (--control-fd N), one
// line each way: it says "ready <how it shows frames>" once its window is on the screen, runs
// "task K D" (K showings of D ms, each followed by a pause of D ms) and answers "done <figures>",
// and ends at "quit" or when the other end closes.
#pragma once

#include <cstdint>
#include <vector>

namespace floor_picture {

constexpr int kWidth = 281;
constexpr int kHeight = 97;
constexpr int kFrameWidth = 3;
// The rectangle the probe watches: the size of the trainer's number label.
constexpr int kNumberX = 20;
constexpr int kNumberY = 20;
constexpr int kNumberWidth = 241;
constexpr int kNumberHeight = 57;
// The dark block inside it, as a number's digits would cover it.
constexpr int kBlockX = kNumberX + 30;
constexpr int kBlockY = kNumberY + 10;
constexpr int kBlockWidth = 160;
constexpr int kBlockHeight = 37;

constexpr std::uint32_t kBackground = 0xF0F0F0;
constexpr std::uint32_t kFrame = 0x2060A0;
constexpr std::uint32_t kBlock = 0x101010;

// The window's pixels as 0xRRGGBB, row by row.
inline std::vector<std::uint32_t> Pixels(bool numberShown)
{
    std::vector<std::uint32_t> pixels(static_cast<size_t>(kWidth * kHeight), kBackground);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint32_t& pixel = pixels[static_cast<size_t>(y * kWidth + x)];
            if (x < kFrameWidth || y < kFrameWidth || x >= kWidth - kFrameWidth ||
                y >= kHeight - kFrameWidth)
                pixel = kFrame;
            else if (numberShown && x >= kBlockX && x < kBlockX + kBlockWidth && y >= kBlockY &&
                     y < kBlockY + kBlockHeight)
                pixel = kBlock;
        }
    return pixels;
}

} // namespace floor_picture
