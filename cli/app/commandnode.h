#pragma once

// A node of the command tree: an inner word node or a command.
class CommandNode {
public:
    virtual ~CommandNode() = default;
    virtual bool isLeaf() const = 0;
    virtual bool isCommand() const = 0;
};
