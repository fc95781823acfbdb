#pragma once
// Documents built to break a recursive XML parser or make it read past its buffer, and a way to run a reader on
// them in a child process, so that a crash fails the test instead of ending the test program.

#include <functional>
#include <string>
#include <vector>

struct CKXHostileXML
{
    char const* name;
    std::string text;

    // Each hostile form, under a root element named root (the reader's own, so only the hostile part differs):
    // deep nesting, nesting hidden from a naive count by "/>" inside attribute values, end tags before any
    // element (a count that goes below zero), a document that ends inside a UTF-8 character of a value, and deep
    // nesting hidden by character references that swallow markup.
    static std::vector<CKXHostileXML> All(std::string const& root);

    // Runs body in a forked child; its exit code, or 128 + the signal that ended it.
    static int RunInChild(std::function<bool()> const& body);
};
