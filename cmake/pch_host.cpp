// The files a precompiled header is made from need a target to belong to; this is its only source.
