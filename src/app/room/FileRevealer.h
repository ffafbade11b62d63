#pragma once

#include <QString>

// Shows one file selected in the desktop's file manager. Tests install their own.
class FileRevealer
{
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString &path) = 0;

    // The revealer in use; setCurrent(nullptr) restores the desktop's.
    static FileRevealer &current();
    static void setCurrent(FileRevealer *revealer);
};

// org.freedesktop.FileManager1.ShowItems on the session bus; when no file manager answers, the
// file's folder is opened instead. No command line is ever built from the path.
class DesktopFileRevealer : public FileRevealer
{
public:
    void reveal(const QString &path) override;
};
