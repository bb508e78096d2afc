// The SQL of the manifest cache. Every value is a bound parameter; the schema text is the stored images'
// format and must not change (the version in the image would no longer describe it).
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_STATEMENTS_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_STATEMENTS_H

namespace plenar {
namespace manifest_cache_sql {

constexpr char CREATE_TABLES[] =
    "CREATE TABLE IF NOT EXISTS Collections(Name             TEXT       PRIMARY KEY,"
    "Version          TEXT       NOT NULL);"
    "CREATE TABLE IF NOT EXISTS Manifests(Fqn             TEXT       NOT NULL,"
    "Collection      TEXT       NOT NULL,"
    "Content         TEXT       NOT NULL,"
    "Digest          TEXT       NOT NULL,"
    "TimeStamp       TEXT       NOT NULL,"
    "IsNative        INTEGER    NOT NULL,"
    "FOREIGN KEY (Collection) REFERENCES Collections(Name)"
    "UNIQUE(Fqn, Collection) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS DatabaseSync( CombinedDigest  TEXT       NOT NULL);"
    "INSERT INTO DatabaseSync(CombinedDigest) VALUES('');";

// Collections.
constexpr char SELECT_VERSION[] = "SELECT Version FROM Collections WHERE Name=?;";
constexpr char SELECT_OTHER_VERSIONS[] = "SELECT Name, Version FROM Collections WHERE Name<>?;";
constexpr char SELECT_ALL_VERSIONS[] = "SELECT Version FROM Collections;";
constexpr char SELECT_ALL_NAMES_AND_VERSIONS[] = "SELECT Name, Version from Collections";
constexpr char COUNT_COLLECTION[] = "SELECT COUNT(*) FROM Collections WHERE Name = ?;";
constexpr char INSERT_COLLECTION[] = "INSERT INTO Collections(Name, Version) VALUES(?, ?);";
constexpr char UPDATE_VERSION[] = "UPDATE Collections SET Version=? WHERE Name=?;";

// Manifests.
constexpr char SELECT_COLLECTION_DIGESTS[] =
    "SELECT Digest FROM Manifests WHERE Collection=? and Digest<>'';";
constexpr char SELECT_DIGEST[] = "SELECT Digest FROM Manifests WHERE Fqn=? AND Collection=?;";
constexpr char SELECT_TIME_STAMP[] = "SELECT TimeStamp FROM Manifests WHERE Fqn=? AND Collection=?;";
constexpr char SELECT_STATE[] = "SELECT Digest, TimeStamp FROM Manifests WHERE Fqn=? AND Collection=?;";
constexpr char SELECT_CONTENT[] =
    "SELECT Content FROM Manifests WHERE Fqn=? AND Collection=? AND Digest<>'';";
constexpr char SELECT_NATIVE_COLLECTION[] = "SELECT Collection FROM Manifests WHERE Fqn=? AND IsNative=1;";
constexpr char SELECT_HOLDERS[] = "SELECT Collection FROM Manifests WHERE Fqn=? AND Digest<>'';";
constexpr char SELECT_FQNS_AND_DIGESTS[] =
    "SELECT Fqn, Digest FROM Manifests WHERE Collection=? AND Digest<>'';";
constexpr char SELECT_COLLECTION_FQNS[] = "SELECT Fqn FROM Manifests WHERE Collection=? AND Digest<>'';";
constexpr char SELECT_LISTING[] =
    "SELECT Fqn, Collection, TimeStamp, Digest, IsNative FROM Manifests WHERE Digest<>'' "
    "ORDER BY Collection, Fqn;";
// The local collection (the parameter) first.
constexpr char SELECT_COLLECTION_LISTING[] =
    "SELECT Name, Version, (SELECT COUNT(*) FROM Manifests WHERE Collection=Name AND Digest<>'') "
    "FROM Collections ORDER BY Name<>?, Name;";
constexpr char SELECT_FQNS_AND_CONTENTS[] =
    "SELECT Fqn, Content FROM Manifests WHERE Collection=? AND Digest<>'';";
// Remote manifests keep their text too: when the copy that governs an application goes, the next one is
// applied from what is stored, not from a fetch that may never come.
constexpr char INSERT_MANIFEST[] =
    "INSERT INTO Manifests(Fqn, Collection, Content, Digest, TimeStamp, IsNative) VALUES(?, ?, ?, ?, ?, ?);";
constexpr char SELECT_COPIES[] =
    "SELECT Collection, Digest, TimeStamp, Content, IsNative FROM Manifests WHERE Fqn=? AND Digest<>'';";
// Images written before remote texts were kept: their remote copies cannot be applied.
constexpr char COUNT_REMOTE_ROWS_WITHOUT_CONTENT[] =
    "SELECT COUNT(*) FROM Manifests WHERE Collection<>? AND Digest<>'' AND Content='';";
constexpr char DELETE_COLLECTION_ROWS[] = "DELETE FROM Manifests WHERE Collection=?;";
constexpr char DELETE_COLLECTION[] = "DELETE FROM Collections WHERE Name=?;";
constexpr char DELETE_MANIFEST[] = "DELETE FROM Manifests WHERE Fqn=? AND Collection=?;";
constexpr char TOMBSTONE_MANIFEST[] =
    "UPDATE Manifests SET Content = '', Digest = '' WHERE Fqn=? AND Collection=?;";
constexpr char UPDATE_DIGEST[] = "UPDATE Manifests SET Digest = ? WHERE Fqn=? AND Collection=?;";

}  // namespace manifest_cache_sql
}  // namespace plenar

#endif
