#pragma once
// Window places and sizes are designed in twips: 1440 to the inch, so 15 to a pixel at 96 dots
// per inch. One rule for every window toolkit; a dpi of 0 or less counts as 96.
namespace tessaly::util {

inline constexpr int kTwipsPerInch = 1440;

// `twips` in whole pixels at `dpi`, rounded to the nearest.
constexpr int TwipsToPixels(int twips, int dpi) {
  if (dpi <= 0) dpi = 96;
  return (twips * dpi + kTwipsPerInch / 2) / kTwipsPerInch;
}

// `pixels` in whole twips at `dpi`, rounded to the nearest.
constexpr int PixelsToTwips(int pixels, int dpi) {
  if (dpi <= 0) dpi = 96;
  return (pixels * kTwipsPerInch + dpi / 2) / dpi;
}

}  // namespace tessaly::util
