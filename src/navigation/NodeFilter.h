#pragma once

#include "store/MessageFilter.h"

struct TreeNodeData;

// The filter a choice in the tree stands for: a folder narrows the messages
// to its type, a conversation to its thread; a root or no node does not
// narrow them. The keyword applies in every case.
MessageFilter filterFor(const TreeNodeData* node, const QString& keyword);
