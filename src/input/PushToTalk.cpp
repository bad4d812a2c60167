/*
 * Keeps one instance for the whole process, built on the first call.
 */
#include "input/PushToTalk.h"

namespace tolvane {

PushToTalk& PushToTalk::shared()
{
    static PushToTalk instance;
    return instance;
}

} // namespace tolvane
