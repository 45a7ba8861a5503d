// The texts of the launcher's questions and notices. Each starts with its
// default; the script may replace them, and an empty text it gives keeps
// what was there (SetCleanCachePrompt, SetPrompts in Prompts.h).
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

struct PromptTexts
{
    // The clean-cache question's message-box caption and question.
    WideString mCleanCacheCaption = u"提示";
    WideString mCleanCacheQuestion = u"确定清理游戏缓存数据吗？";
    WideString mExitQuestion = u"是否确定退出微端？";
    // The IM window's caption.
    WideString mChatCaption = u"VIP专线";
    // The notice for a boss key without Ctrl, Alt or Shift.
    WideString mBossTooSimple = u"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键";
    // The question before switching to the server already running.
    WideString mSameServer = u"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？";
};

} // namespace Nimbo
