#pragma once
// A sender whose answers come from the fuzz input instead of a transfer.

#include <string>

#include "Transfer/CKXSender.h"

class CKXAnswerFeed : public CKXSender
{
public:
    CKXAnswerFeed() : CKXSender("http://127.0.0.1:9/hozreceiver") {}

    // Parses text as the first answer and then as the upload answer, each with status 200; exceptions are the
    // sender's way of refusing an answer.
    void Feed(std::string const& text, bool initial);
};
