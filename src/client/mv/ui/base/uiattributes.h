#pragma once
// Readers of the structured values of the UI definition file: an element
// whose child elements hold the components as text. Each returns 0, or -1
// when the node is null or not an element; a missing or number-less
// component keeps its default.
#include "ostrel2/util/utlGeometry.h"

#include <cstdint>

class TiXmlNode;

int ReadUIPoint(const TiXmlNode* node, utlPoint& out);
// Width and height.
int ReadUISize(const TiXmlNode* node, utlPoint& out);
int ReadUIRect(const TiXmlNode* node, utlRect& out);
// 0xAARRGGBB from "red", "green", "blue", "alpha" (low 8 bits of each; 255 when absent).
int ReadUIColor(const TiXmlNode* node, uint32_t& out);
int ReadUIVector2(const TiXmlNode* node, float out[2]);
int ReadUIVector3(const TiXmlNode* node, float out[3]);
// w defaults to 1.
int ReadUIVector4(const TiXmlNode* node, float out[4]);
// Yaw, pitch, roll.
int ReadUIAngles(const TiXmlNode* node, float out[3]);
// Bit 1 tiles in u, bit 4 in v ("tile", exactly).
int ReadUITextureMode(const TiXmlNode* node, uint32_t& out);

// The text of a node's first child, or null.
const char* UIChildText(const TiXmlNode* node);
// An integer from the start of a text as a stream reads it; false when none.
bool UIParseInt(const char* text, int32_t& out);
