#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSplitter;
class QTableView;
class QTreeView;
class QVL_LogTextArea;
class QVL_PacketTables;

// The "Packets" tab of the main window: the transport, conversation and packet tables side by side
// above the inspector of the chosen packet (its detail outline, expanded, its bytes, 16 a row, and
// its payload as text in a fixed-pitch font), with how many packets are kept and dropped.
class PacketBrowser final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PacketBrowser)
public:
    explicit PacketBrowser(QVL_PacketTables &tables, QWidget *parent = nullptr);
    ~PacketBrowser() override;

    [[nodiscard]] QTableView *transportTableView() const { return m_transportTable; }
    [[nodiscard]] QTableView *protocolTableView() const { return m_conversationTable; }
    [[nodiscard]] QTableView *packetTableView() const { return m_packetTable; }
    [[nodiscard]] QTreeView *propertyOutlineView() const { return m_outline; }
    [[nodiscard]] QTableView *hexTableView() const { return m_byteTable; }
    [[nodiscard]] QVL_LogTextArea *asciiTextView() const { return m_text; }
    [[nodiscard]] QLabel *countsLabel() const { return m_counts; }

    // The font of the byte table and the text view: fixed-pitch, 11 points.
    [[nodiscard]] static QFont fixedPitchFont();

private:
    QTableView *makeTable(int table, const QString &name);
    void showText(const QString &text);
    void showCounts();

    QPointer<QVL_PacketTables> m_tables;
    QLabel *m_counts = nullptr;
    QPushButton *m_clearButton = nullptr;
    QTableView *m_transportTable = nullptr;
    QTableView *m_conversationTable = nullptr;
    QTableView *m_packetTable = nullptr;
    QTreeView *m_outline = nullptr;
    QTableView *m_byteTable = nullptr;
    QVL_LogTextArea *m_text = nullptr;
};
