// The numbers the frame windows are known by: their fixed slots and their
// window kinds.
#pragma once

namespace Nimbo
{

// Fixed frame slots; the program looks these up by number.
enum FrameSlot : int
{
    kLauncherFrame = 0,
    kServerSwitchFrame = 1,
    kBossKeyFrame = 2,
    kPromptFrame = 3,
    kPluginPromptFrame = 4,
    kPluginNoticeFrame = 5,
    kProgressFrame = 6,
    kFrameSlotCount = 7,
};

// How a frame's window is made and drawn (`newFrameWin`'s kind). Any other
// value gives a painted overlapped window.
enum FrameKind : int
{
    kLayeredFrame = 0,      // per-pixel alpha, recomposed off-screen
    kPaintedPopupFrame = 1, // painted in WM_PAINT, with a taskbar button
    kPaintedToolFrame = 2,  // painted in WM_PAINT, no taskbar button
};

// The two labels of the prompt frame (slot 3) that ShowFrame fills.
enum PromptLabel : int
{
    kPromptCaptionLabel = 0,
    kPromptTextLabel = 1,
};

} // namespace Nimbo
