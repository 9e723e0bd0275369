// The camera inventory file and the "Camera Inventory" dialog.
#include "AddForm.h"
#include "CamInvent.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

// One file entry written by hand: length byte, characters, zero filler, the four flags.
std::vector<uint8_t> Entry(const std::string& name, uint8_t slave, uint8_t colour, uint8_t used) {
    // 259 bytes per entry: byte 0 is the length, bytes 1–254 the name, 255 the slave flag, 256 the
    // colour flag, 257 a reserved byte always written 0, and 258 the used flag.
    std::vector<uint8_t> e(259, 0);
    e[0] = static_cast<uint8_t>(name.size());
    // The characters follow the length byte directly, with no terminator; the rest of the name
    // field stays zero.
    std::copy(name.begin(), name.end(), e.begin() + 1);
    e[255] = slave;
    e[256] = colour;
    e[257] = 0;
    e[258] = used;
    return e;
}

// Joins the entries in order; four of them make the 4 × 259 = 1036 bytes a full inventory file
// has.
std::vector<uint8_t> File(std::initializer_list<std::vector<uint8_t>> entries) {
    std::vector<uint8_t> out;
    for (const auto& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

// An unused slot: all zero, so its used flag is 0.
const std::vector<uint8_t> kEmpty(259, 0);

// CameraInventory is shared between tests, so it is emptied before each test to keep entries from
// leaking between them.
class CamInv : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        CameraInventory = TCamInventory();
    }
    // The file that SaveInventory writes and that LoadInventory and the form read in these tests.
    fs::path InvFile() const { return dir_ / "CameraInv.bin"; }

    // Rows are in display order, which is not the entry index.
    static QString Cell(TCamInvForm& f, int row, int col) {
        return f.InputGrid2->topLevelItem(row)->text(col);
    }
    // As the other tests show, setup index 0 is Master (slave byte 0) and 1 is Slave. Colour index
    // 0 is "Color" (colour byte 1) and 1 is "Monochrome" (byte 0). Position index p is entry p,
    // shown as p + 1.
    static void SetEdits(TCamInvForm& f, const QString& name, int setup, int colour, int pos) {
        f.CamNameEB->setText(name);
        f.CamSetupCB->setCurrentIndex(setup);
        f.ColourCB->setCurrentIndex(colour);
        f.CamPosCB->setCurrentIndex(pos);
    }
};

TEST_F(CamInv, EachAltKeyReachesOneControl) {
    // Four empty entries are written so the form opens without asking about a missing file.
    WriteBytes(InvFile(), File({kEmpty, kEmpty, kEmpty, kEmpty}));
    TCamInvForm f(4);
    // An empty string means no two controls share an Alt key.
    EXPECT_EQ(shelltest::MnemonicClashes(f), "");
    TAddFrm add(nullptr);
    EXPECT_EQ(shelltest::MnemonicClashes(add), "");
}

// The fourth member of an in-memory entry is the reserved byte, which Encode writes as 0 whatever
// it holds.
TEST_F(CamInv, EncodesTheFourEntriesAsHandLaidBytes) {
    TCamInventory inv;
    inv[0] = {"Cam1", 0, 1, 7, 1}; // a reserved byte in memory is still written 0
    inv[2] = {"X", 1, 0, 0, 1};
    const caminv::FileBytes bytes = caminv::Encode(inv);
    const std::vector<uint8_t> expected =
        File({Entry("Cam1", 0, 1, 1), kEmpty, Entry("X", 1, 0, 1), kEmpty});
    ASSERT_EQ(expected.size(), 1036u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

    CameraInventory = inv;
    // With no file present, saving writes exactly the bytes Encode returned.
    SaveInventory();
    EXPECT_EQ(ReadBytes(InvFile()), expected);
}

// The old file has one extra byte after the four entries. Saving rewrites all 1036 entry bytes, so
// A and B are gone, but the byte 0xEE past them stays.
TEST_F(CamInv, SaveOverwritesInPlaceAndKeepsTrailingBytes) {
    std::vector<uint8_t> old = File({Entry("A", 1, 1, 1), Entry("B", 1, 1, 1), kEmpty, kEmpty});
    old.push_back(0xEE);
    WriteBytes(InvFile(), old);
    CameraInventory = TCamInventory();
    CameraInventory[1] = {"New", 0, 0, 0, 1};
    SaveInventory();
    std::vector<uint8_t> expected = File({kEmpty, Entry("New", 0, 0, 1), kEmpty, kEmpty});
    expected.push_back(0xEE);
    EXPECT_EQ(ReadBytes(InvFile()), expected);
}

// Entry index 2 is shown as position "3". The slave byte 1 is shown as "Slave" and the colour byte
// 0 as "Monochrome", which are combo indices 1, 1 and 2.
TEST_F(CamInv, OnlyEntryTwoUsedListsOneRowAtPositionThree) {
    WriteBytes(InvFile(), File({kEmpty, kEmpty, Entry("Side", 1, 0, 1), kEmpty}));
    TCamInvForm f(4);
    f.FormShow();
    ASSERT_EQ(f.RowCount(), 1);
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColName), "Side");
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColSetup), "Slave");
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColColor), "Monochrome");
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColPosition), "3");
    EXPECT_EQ(f.SelectedRow(), 0);
    // The selected row is copied into the edit fields.
    EXPECT_EQ(f.CamNameEB->text(), "Side");
    EXPECT_EQ(f.CamSetupCB->currentIndex(), 1);
    EXPECT_EQ(f.ColourCB->currentIndex(), 1);
    EXPECT_EQ(f.CamPosCB->currentIndex(), 2);
}

// A 255-character name is stored as 254 characters, and the length byte says 254, so the name
// never spills into the slave flag.
TEST_F(CamInv, LongNameComesBackWith254Characters) {
    const std::string name(255, 'n');
    CameraInventory[0] = {name, 0, 1, 0, 1};
    SaveInventory();
    const std::vector<uint8_t> bytes = ReadBytes(InvFile());
    ASSERT_EQ(bytes.size(), 1036u);
    EXPECT_EQ(bytes[0], 254); // the length always matches the characters stored
    EXPECT_EQ(bytes[254], 'n');
    EXPECT_EQ(bytes[255], 0); // slave flag right behind the 254 characters

    CameraInventory = TCamInventory();
    ASSERT_TRUE(LoadInventory());
    EXPECT_EQ(CameraInventory[0].Name, std::string(254, 'n'));

    // A file whose length byte claims 255 characters still yields the 254 that are there.
    std::vector<uint8_t> claims =
        File({Entry(std::string(254, 'q'), 0, 0, 1), kEmpty, kEmpty, kEmpty});
    // The length byte claims one character more than the name field holds. The loader still
    // returns the 254 characters there, and it reads the slave flag from byte 255, not from a
    // shifted place.
    claims[0] = 255;
    WriteBytes(InvFile(), claims);
    ASSERT_TRUE(LoadInventory());
    EXPECT_EQ(CameraInventory[0].Name, std::string(254, 'q'));
    EXPECT_EQ(CameraInventory[0].Slave, 0);
}

TEST_F(CamInv, ShortFileIsAnErrorAndLeavesTheEntries) {
    CameraInventory[3] = {"Keep", 0, 0, 0, 1};
    // One byte short of 1036. The load throws before touching the entries, so the entry in memory
    // survives.
    WriteBytes(InvFile(), std::vector<uint8_t>(1035, 0));
    EXPECT_THROW(LoadInventory(), std::runtime_error);
    EXPECT_EQ(CameraInventory[3].Name, "Keep");
    EXPECT_EQ(CameraInventory[3].Used, 1);
}

// Answering No marks the form cancelled, and Execute then returns mrCancel. Answering Yes starts
// with an empty list, and no file exists until BitBtn5Click writes it.
TEST_F(CamInv, MissingFileAsksAndNoCancels) {
    const std::string q =
        "The camera inventory list file cannot be found, would you like to create a new one?";
    env_.ui().Expect(q, rt::mrNo);
    TCamInvForm refused(4);
    EXPECT_TRUE(refused.Cancelled());
    EXPECT_EQ(refused.Execute(), rt::mrCancel);

    // Yes: an empty list; connecting creates the file.
    env_.ui().Expect(q, rt::mrYes);
    TCamInvForm f(4);
    EXPECT_FALSE(f.Cancelled());
    f.FormShow();
    EXPECT_EQ(f.RowCount(), 0);
    EXPECT_FALSE(fs::exists(InvFile()));
    SetEdits(f, "Front", 0, 0, 1);
    f.AddBtnClick();
    f.BitBtn5Click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    // Position index 1 puts "Front" into entry 1, with colour byte 1 for "Color".
    EXPECT_EQ(ReadBytes(InvFile()), File({kEmpty, Entry("Front", 0, 1, 1), kEmpty, kEmpty}));
}

// Add refuses only a position already taken in the stored inventory; rows added in this session
// are not checked against each other. RebuildEntries writes the rows into CameraInventory by
// position, so the later row at position 2 overwrites the earlier one.
TEST_F(CamInv, PositionAlreadyStoredIsRefusedButNewRowsMayShareAPosition) {
    WriteBytes(InvFile(), File({Entry("Stored", 0, 1, 1), kEmpty, kEmpty, kEmpty}));
    TCamInvForm f(4);
    f.FormShow();
    SetEdits(f, "Dup", 0, 0, 0);
    env_.ui().Expect("The camera in the selected position is alreay on the list.");
    f.AddBtnClick();
    EXPECT_EQ(f.RowCount(), 1);

    // Two new rows at position 2: both accepted; the later one wins at the rebuild.
    SetEdits(f, "First", 0, 0, 1);
    f.AddBtnClick();
    SetEdits(f, "Second", 1, 1, 1);
    f.AddBtnClick();
    ASSERT_EQ(f.RowCount(), 3);
    EXPECT_EQ(f.SelectedRow(), 2);
    f.RebuildEntries();
    EXPECT_EQ(CameraInventory[1].Name, "Second");
    EXPECT_EQ(CameraInventory[1].Slave, 1);
    EXPECT_EQ(CameraInventory[1].Colour, 0);
    EXPECT_EQ(CameraInventory[0].Name, "Stored");
}

// The position choice offers one item per board. Add refuses once the rows fill the boards, and
// with four boards at the limit of four entries. The message depends on the count: singular for
// one board, plural for two.
TEST_F(CamInv, AddRefusalsByBoardsAndRows) {
    struct Case {
        int boards;
        int rowsInFile;
        std::string message;
    };
    const Case cases[] = {
        {0, 0, "There are no Kavik II boards in this PC."},
        {1, 1, "There is only 1 board in this PC."},
        {2, 2, "There are only 2 boards in this PC."},
        {4, 4, "No more cameras can be added."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 4; ++i) {
            // The first rowsInFile entries are used, with positions 1, 2 and so on, so they fill
            // the boards.
            const auto e = i < c.rowsInFile ? Entry("C" + std::to_string(i), 0, 1, 1) : kEmpty;
            bytes.insert(bytes.end(), e.begin(), e.end());
        }
        WriteBytes(InvFile(), bytes);
        TCamInvForm f(c.boards);
        f.FormShow();
        EXPECT_EQ(f.CamPosCB->count(), c.boards);
        env_.ui().Expect(c.message);
        f.AddBtnClick();
        EXPECT_EQ(f.RowCount(), c.rowsInFile);
    }
}

// An inventory from a PC with more boards: the stored camera at position 3 must not leave the
// position choice empty, or Add would list a camera without a position.
TEST_F(CamInv, StoredPositionBeyondTheBoardsStillAddsAtAPosition) {
    WriteBytes(InvFile(), File({kEmpty, kEmpty, Entry("Far", 0, 1, 1), kEmpty}));
    // Only two boards, while the stored camera sits at position 3, which the position choice
    // cannot show.
    TCamInvForm f(2);
    f.FormShow();
    ASSERT_EQ(f.RowCount(), 1);
    EXPECT_EQ(f.CamNameEB->text(), "Far");
    EXPECT_GE(f.CamPosCB->currentIndex(), 0);
    f.AddBtnClick();
    ASSERT_EQ(f.RowCount(), 2);
    const QString position = Cell(f, 1, TCamInvForm::ColPosition);
    // Either remaining position is accepted; the test only requires that the new row has one.
    EXPECT_TRUE(position == "1" || position == "2") << position.toStdString();
}

TEST_F(CamInv, OneBoardOffersOnlyPositionOneThenRefusesASecondCamera) {
    // std::nullopt answers whatever question comes with Yes; here it is the missing-file question.
    env_.ui().Expect(std::nullopt, rt::mrYes); // no file yet
    TCamInvForm f(1);
    f.FormShow();
    ASSERT_EQ(f.CamPosCB->count(), 1);
    EXPECT_EQ(f.CamPosCB->itemText(0), "1");
    // Add with untouched edits gives the default name "Cam" at the only position.
    f.AddBtnClick();
    EXPECT_EQ(f.RowCount(), 1);
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColName), "Cam");
    env_.ui().Expect("There is only 1 board in this PC.");
    f.AddBtnClick();
    EXPECT_EQ(f.RowCount(), 1);
}

// After the add, the rows are One (1), Four (4) and Two (2). Deleting One refills the grid in
// position order (Two, Four) and moves the selection to row 1.
TEST_F(CamInv, DeleteRefillsInPositionOrderWithoutWritingTheFile) {
    const std::vector<uint8_t> original =
        File({Entry("One", 0, 1, 1), kEmpty, kEmpty, Entry("Four", 1, 1, 1)});
    WriteBytes(InvFile(), original);
    TCamInvForm f(4);
    f.FormShow();
    SetEdits(f, "Two", 1, 0, 1);
    f.AddBtnClick(); // rows: One(1), Four(4), Two(2); Two selected
    f.InputGrid2->setCurrentItem(f.InputGrid2->topLevelItem(0));
    EXPECT_EQ(f.SelectedRow(), 0);
    EXPECT_EQ(f.CamNameEB->text(), "One");
    f.delBtnClick();
    ASSERT_EQ(f.RowCount(), 2);
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColName), "Two");
    EXPECT_EQ(Cell(f, 1, TCamInvForm::ColName), "Four");
    EXPECT_EQ(f.SelectedRow(), 1);
    // The file is not touched by deleting.
    EXPECT_EQ(ReadBytes(InvFile()), original);

    // DelAll empties the grid, leaves no row selected and clears every used flag in memory, while
    // the file still holds the original bytes.
    f.DelAllBtnClick();
    EXPECT_EQ(f.RowCount(), 0);
    EXPECT_EQ(f.SelectedRow(), -1);
    for (const TCamInvEntry& e : CameraInventory)
        EXPECT_EQ(e.Used, 0);
    EXPECT_EQ(ReadBytes(InvFile()), original);
}

// BitBtn5Click writes the file and refills the grid in position order. The tick set on Three,
// which was row 0, moves with it to row 1. One goes to entry 0 as Slave with colour byte 0
// (monochrome).
TEST_F(CamInv, ConnectKeepsEachTickWithItsCamera) {
    WriteBytes(InvFile(), File({kEmpty, kEmpty, Entry("Three", 0, 1, 1), kEmpty}));
    TCamInvForm f(4);
    f.FormShow();
    SetEdits(f, "One", 1, 1, 0);
    f.AddBtnClick(); // rows: Three(3), One(1)
    f.InputGrid2->topLevelItem(0)->setCheckState(0, Qt::Checked);
    f.BitBtn5Click();
    // Refilled in position order: One, Three; the tick stays on Three.
    ASSERT_EQ(f.RowCount(), 2);
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColName), "One");
    EXPECT_EQ(f.InputGrid2->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(f.InputGrid2->topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(ReadBytes(InvFile()),
              File({Entry("One", 1, 0, 1), kEmpty, Entry("Three", 0, 1, 1), kEmpty}));

    f.SelAllBtnClick();
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(f.InputGrid2->topLevelItem(r)->checkState(0), Qt::Checked);
    f.UnSelAllBtnClick();
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(f.InputGrid2->topLevelItem(r)->checkState(0), Qt::Unchecked);
}

// Edit opens the add dialog titled "Edit..." and filled from the selected row. OK copies the
// changed fields back, where position index 3 becomes "4". Cancel leaves the row as it was.
TEST_F(CamInv, EditWritesTheDialogBackIntoTheRow) {
    WriteBytes(InvFile(), File({Entry("Old", 0, 1, 1), kEmpty, kEmpty, kEmpty}));
    TCamInvForm f(4);
    f.FormShow();
    env_.ui().ExpectModal([](QDialog& d) {
        auto& add = dynamic_cast<TAddFrm&>(d);
        EXPECT_EQ(add.windowTitle(), "Edit...");
        EXPECT_EQ(add.Name(), "Old");
        EXPECT_EQ(add.Setup(), "Master");
        EXPECT_EQ(add.Color(), "Color");
        EXPECT_EQ(add.Position(), "1");
        add.CamNameEB->setText("Renamed");
        add.CamSetupCB->setCurrentIndex(1);
        add.ColourCB->setCurrentIndex(1);
        add.CamPosCB->setCurrentIndex(3);
        return rt::mrOk;
    });
    f.editBtnClick();
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColName), "Renamed");
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColSetup), "Slave");
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColColor), "Monochrome");
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColPosition), "4");

    env_.ui().ExpectModal([](QDialog& d) {
        dynamic_cast<TAddFrm&>(d).CamNameEB->setText("Ignored");
        return rt::mrCancel;
    });
    f.editBtnClick();
    EXPECT_EQ(Cell(f, 0, TCamInvForm::ColName), "Renamed");
}

} // namespace
