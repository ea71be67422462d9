#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// A YAML document read whole (libyaml), as a tree of plain values: what a
// configuration file needs, with the line of every node for messages.
// Aliases are followed, within a bound on the nodes of the whole tree, so
// that a file of nested aliases cannot make it grow without end.
struct YamlNode
{
    enum class Kind { Null, Scalar, Sequence, Mapping };

    Kind kind = Kind::Null;
    QByteArray text;             // Scalar: its value, unquoted
    bool plain = true;           // Scalar: written without quotes (a plain "null" or "~" is Null)
    int line = 0;                // from 1
    std::vector<YamlNode> items; // Sequence
    std::vector<std::pair<YamlNode, YamlNode>> members; // Mapping, in the file's order

    static constexpr int kMaxNodes = 100000;
};

// Reads text (one document; an empty one is Null). On a fault, error says
// where and what, and the node is Null.
YamlNode readYaml(const QByteArray &text, QString &error);
