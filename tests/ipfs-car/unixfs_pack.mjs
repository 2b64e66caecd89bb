// Packs the regular files of one folder (no sub-folders) into a UnixFS directory with
// @ipld/unixfs, the library under `ipfs-car pack`, and prints the root CID. Unlike the
// ipfs-car command it takes the chunk size, the links per file node and the entry count
// above which the directory is sharded, so small files can check deep file trees and small
// folders can check sharded directories.
//   node unixfs_pack.mjs CHUNK_SIZE MAX_LINKS SHARD_ABOVE DIR
import fs from 'node:fs'
import path from 'node:path'
import * as UnixFS from '@ipld/unixfs'
import { withMaxChunkSize } from '@ipld/unixfs/file/chunker/fixed'
import { withWidth } from '@ipld/unixfs/file/layout/balanced'
import * as raw from 'multiformats/codecs/raw'

const [chunkSize, maxLinks, shardAbove] = process.argv.slice(2, 5).map(Number)
const dir = process.argv[5]
const settings = UnixFS.configure({
  fileChunkEncoder: raw,
  smallFileEncoder: raw,
  chunker: withMaxChunkSize(chunkSize),
  fileLayout: withWidth(maxLinks)
})

const { readable, writable } = new TransformStream({}, UnixFS.withCapacity())
const drained = (async () => {
  const reader = readable.getReader()
  while (!(await reader.read()).done) {}
})()
const writer = UnixFS.createWriter({ writable, settings })
// Sorted as ipfs-car sorts the paths it reads.
const names = fs.readdirSync(dir).filter(name => fs.statSync(path.join(dir, name)).isFile()).sort()
const folder = names.length > shardAbove
  ? UnixFS.createShardedDirectoryWriter(writer)
  : UnixFS.createDirectoryWriter(writer)
for (const name of names) {
  const file = UnixFS.createFileWriter(writer)
  for await (const piece of fs.createReadStream(path.join(dir, name), { highWaterMark: 65536 })) {
    await file.write(new Uint8Array(piece))
  }
  folder.set(name, await file.close())
}
const root = await folder.close()
await writer.close()
await drained
console.log(root.cid.toString())
