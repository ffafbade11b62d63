/*
 * Defines the logging category, whose messages Qt's filter rules switch by its string name.
 */
#include "room/SessionLog.h"

Q_LOGGING_CATEGORY(lcChatSession, "com.tandemleaf.ChatSession")
