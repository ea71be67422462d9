/*
 * Loads one YAML document with libyaml and copies it into a tree of YamlNode that owns its data,
 * so the parser and document can be freed on return. readYaml runs the parser and checks for a
 * second document, while Builder does the copying by recursion and stops at its bounds. An empty
 * error marks success, also for an empty text, whose root is Null.
 */
#include "yamltree.h"

#include <yaml.h>

#include <memory>

namespace {

class Builder
{
public:
    explicit Builder(yaml_document_t &document)
        : m_document(document)
    {
    }

    bool build(yaml_node_t *node, YamlNode &out, int depth)
    {
        if (!node)
            return true;
        // An aliased node is copied again at each use, so the count is of visits: five levels of
        // ten aliases each already pass 100000. The depth bound ends an alias that contains
        // itself, such as &a [*a], before the recursion uses up the stack.
        if (++m_nodes > YamlNode::kMaxNodes || depth > 64) {
            m_error =
                QStringLiteral("line %1: the file holds more than a configuration can").arg(node->start_mark.line + 1);
            return false;
        }
        // libyaml counts lines from 0. Behind an alias this is the line of the anchored node.
        out.line = int(node->start_mark.line) + 1;
        switch (node->type) {
        case YAML_SCALAR_NODE: {
            out.text = QByteArray(reinterpret_cast<const char *>(node->data.scalar.value),
                                  qsizetype(node->data.scalar.length));
            out.plain = node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            // Quotes make the difference: a quoted "null" or "" stays a Scalar. Null keeps its
            // text, so readers must go by kind.
            const bool null = out.plain
                && (out.text.isEmpty() || out.text == "~" || out.text == "null" || out.text == "Null"
                    || out.text == "NULL");
            out.kind = null ? YamlNode::Kind::Null : YamlNode::Kind::Scalar;
            return true;
        }
        case YAML_SEQUENCE_NODE:
            out.kind = YamlNode::Kind::Sequence;
            for (yaml_node_item_t *item = node->data.sequence.items.start; item < node->data.sequence.items.top;
                 ++item) {
                // Added first and filled in place, which avoids copying whole subtrees.
                out.items.emplace_back();
                if (!build(yaml_document_get_node(&m_document, *item), out.items.back(), depth + 1))
                    return false;
            }
            return true;
        case YAML_MAPPING_NODE:
            out.kind = YamlNode::Kind::Mapping;
            for (yaml_node_pair_t *pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
                out.members.emplace_back();
                if (!build(yaml_document_get_node(&m_document, pair->key), out.members.back().first, depth + 1)
                    || !build(yaml_document_get_node(&m_document, pair->value), out.members.back().second, depth + 1))
                    return false;
            }
            return true;
        case YAML_NO_NODE: return true;
        }
        return true;
    }

    QString error() const { return m_error; }

private:
    yaml_document_t &m_document;
    int m_nodes = 0;
    QString m_error;
};

} // namespace

YamlNode readYaml(const QByteArray &text, QString &error)
{
    error.clear();
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        error = QStringLiteral("the YAML reader could not start");
        return {};
    }
    // The parser reads text without copying it, so text must outlive it. Declared before the
    // document's owner, it is destroyed after it.
    const std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t *)> parserOwner(&parser, yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.constData()),
                                 size_t(text.size()));
    yaml_document_t document;
    if (!yaml_parser_load(&parser, &document)) {
        error = QStringLiteral("line %1: %2%3")
                    .arg(parser.problem_mark.line + 1)
                    .arg(QString::fromUtf8(parser.problem ? parser.problem : "not YAML"),
                         parser.context ? QStringLiteral(" (%1)").arg(QString::fromUtf8(parser.context)) : QString());
        return {};
    }
    // Owned only from here on: after a failed load there is no document to delete.
    const std::unique_ptr<yaml_document_t, void (*)(yaml_document_t *)> documentOwner(&document, yaml_document_delete);
    YamlNode root;
    Builder builder(document);
    if (!builder.build(yaml_document_get_root_node(&document), root, 0)) {
        error = builder.error();
        return {};
    }
    // A second document is not one configuration.
    yaml_document_t next;
    if (yaml_parser_load(&parser, &next)) {
        // At the end of the input the load succeeds with a document that has no root, so success
        // alone does not prove a second one. The root must be looked at before the delete.
        const bool more = yaml_document_get_root_node(&next) != nullptr;
        const int line = int(parser.mark.line) + 1;
        yaml_document_delete(&next);
        if (more) {
            error = QStringLiteral("line %1: a second YAML document; the file holds one").arg(line);
            return {};
        }
    }
    return root;
}
