declare module "virtual:page-licenses" {
  const rows: ReadonlyArray<readonly [string, string]>;
  export default rows;
}
